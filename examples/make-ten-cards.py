#!/usr/bin/env python3
"""Writes the ten-card document ten-cards/: ten one-sided cards, each with a colour band of its own
hue, a large card number and two lines of black text (DejaVu Sans; the font part is added from
fonts-dejavu-core when the folder is packed or printed, not kept in the tree).

usage: make-ten-cards.py   (rewrites ten-cards/ beside this script)"""

import colorsys
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "ten-cards")
CARDS = 10
FONT = "../Resources/Fonts/DejaVuSans.ttf"


def write(path, text):
    path = os.path.join(FOLDER, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def band_colour(n):
    r, g, b = colorsys.hsv_to_rgb(n / CARDS, 0.8, 0.75)
    return "#FF%02X%02X%02X" % (round(r * 255), round(g * 255), round(b * 255))


def page(n):
    return f"""<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="324.16" Height="204.16" xml:lang="en-US">
  <!-- Card {n} of {CARDS}: a colour band (colour panel), its number and two lines of black text (K panel). -->
  <Path Data="M 0,0 L 324.16,0 324.16,60 0,60 Z" Fill="{band_colour(n - 1)}"/>
  <Glyphs OriginX="14" OriginY="44" FontRenderingEmSize="30" FontUri="{FONT}" UnicodeString="No. {n:02d}" Fill="#FFFFFFFF"/>
  <Glyphs OriginX="14" OriginY="110" FontRenderingEmSize="14" FontUri="{FONT}" UnicodeString="Visitor card {n} of {CARDS}" Fill="#FF000000"/>
  <Glyphs OriginX="14" OriginY="134" FontRenderingEmSize="10" FontUri="{FONT}" UnicodeString="Please wear this card visibly." Fill="#FF000000"/>
</FixedPage>
"""


def main():
    shutil.rmtree(FOLDER, ignore_errors=True)
    two_sided = os.path.join(HERE, "two-sided-card")
    for name in ("[Content_Types].xml", "_rels/.rels", "_rels/FixedDocumentSequence.fdseq.rels",
                 "FixedDocumentSequence.fdseq", "Documents/1/Metadata/Page_PT.xml"):
        with open(os.path.join(two_sided, name), encoding="utf-8") as f:
            write(name, f.read())
    write("Metadata/Job_PT.xml", """<?xml version="1.0" encoding="UTF-8"?>
<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" version="1">
  <psf:Feature name="psk:JobDuplexAllDocumentsContiguously"><psf:Option name="psk:OneSided"/></psf:Feature>
</psf:PrintTicket>
""")
    contents = "".join(f'  <PageContent Source="Pages/{n}.fpage"/>\n' for n in range(1, CARDS + 1))
    write("Documents/1/FixedDocument.fdoc",
          f'<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">\n{contents}</FixedDocument>\n')
    for n in range(1, CARDS + 1):
        write(f"Documents/1/Pages/{n}.fpage", page(n))
        write(f"Documents/1/Pages/_rels/{n}.fpage.rels", f"""<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="R1" Type="http://schemas.microsoft.com/xps/2005/06/required-resource" Target="{FONT}"/>
  <Relationship Id="R2" Type="http://schemas.microsoft.com/xps/2005/06/printticket" Target="../Metadata/Page_PT.xml"/>
</Relationships>
""")
    print(FOLDER)


if __name__ == "__main__":
    main()
