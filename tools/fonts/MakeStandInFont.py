#!/usr/bin/python3
# Makes the stand-in of a magnetic-stripe font: a copy of a TrueType font whose name table gives
# the face name asked for (family, full name, unique id and PostScript name), so that the face
# can be installed, selected by name and recognised in a printed document by its name.
#   MakeStandInFont.py <source.ttf> <face name> <output.ttf>
import sys

from fontTools.ttLib import TTFont


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: MakeStandInFont.py <source.ttf> <face name> <output.ttf>\n")
        return 1
    source, face, output = argv[1], argv[2], argv[3]
    font = TTFont(source)
    names = font["name"]
    postscript = face.replace(" ", "")
    # Only the naming records change; the glyphs and metrics stay the source font's.
    for record in list(names.names):
        if record.nameID in (16, 17, 21, 22):
            names.removeNames(nameID=record.nameID)
    for name_id, text in ((1, face), (2, "Regular"), (3, face + " Regular"), (4, face), (6, postscript)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    font.save(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
