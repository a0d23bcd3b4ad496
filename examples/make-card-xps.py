#!/usr/bin/env python3
"""Packs the sample card side (card/Color.png and card/K.png, drawn by make-sample-card.py) into
card/card.xps: one fixed document of panel pages as the separator filter names them, so the card
renderer reads it directly: /Documents/1/Pages/1.Color.0000.fpage (the colour panel's image over
the whole landscape card), 1.K.0000.fpage (the black panel's image) and 1.Topcoat.0000.fpage (a
topcoat over the whole card). Run it again only when the panels change; card.xps is kept.
Member times are fixed, so equal panels give equal bytes."""

import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CARD = os.path.join(HERE, "card")
# A landscape ID-1 card: 85.6 x 54.0 mm in 1/96 inch.
WIDTH, HEIGHT = "324.16", "204.16"
STAMP = (2024, 1, 1, 0, 0, 0)

CONTENT_TYPES = """<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>
  <Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>
  <Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>
  <Default Extension="png" ContentType="image/png"/>
</Types>
"""

ROOT_RELS = """<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/>
</Relationships>
"""

SEQUENCE = """<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">
  <DocumentReference Source="Documents/1/FixedDocument.fdoc"/>
</FixedDocumentSequence>
"""

PANELS = ["Color", "K", "Topcoat"]


def image_page(image):
    return f"""<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="{WIDTH}" Height="{HEIGHT}" xml:lang="en-US">
  <Path Data="M 0,0 L {WIDTH},0 {WIDTH},{HEIGHT} 0,{HEIGHT} Z">
    <Path.Fill>
      <ImageBrush ImageSource="../Resources/Images/{image}" Viewbox="0,0,1012,636" ViewboxUnits="Absolute"
                  Viewport="0,0,{WIDTH},{HEIGHT}" ViewportUnits="Absolute" TileMode="None"/>
    </Path.Fill>
  </Path>
</FixedPage>
"""


def topcoat_page():
    return f"""<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="{WIDTH}" Height="{HEIGHT}" xml:lang="en-US">
  <Path Data="M 0,0 L {WIDTH},0 {WIDTH},{HEIGHT} 0,{HEIGHT} Z" Fill="#FF000000"/>
</FixedPage>
"""


def page_rels(image):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="R1" Type="http://schemas.microsoft.com/xps/2005/06/required-resource" Target="../Resources/Images/{image}"/>
</Relationships>
"""


def main():
    members = [("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", ROOT_RELS), ("FixedDocumentSequence.fdseq", SEQUENCE)]
    document = '<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">\n'
    for panel in PANELS:
        document += f'  <PageContent Source="Pages/1.{panel}.0000.fpage"/>\n'
    document += "</FixedDocument>\n"
    members.append(("Documents/1/FixedDocument.fdoc", document))
    for panel in PANELS:
        name = f"Documents/1/Pages/1.{panel}.0000.fpage"
        if panel == "Topcoat":
            members.append((name, topcoat_page()))
        else:
            members.append((name, image_page(panel + ".png")))
            members.append((f"Documents/1/Pages/_rels/1.{panel}.0000.fpage.rels", page_rels(panel + ".png")))
    for image in ("Color.png", "K.png"):
        with open(os.path.join(CARD, image), "rb") as f:
            members.append((f"Documents/1/Resources/Images/{image}", f.read()))
    with zipfile.ZipFile(os.path.join(CARD, "card.xps"), "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)


if __name__ == "__main__":
    main()
