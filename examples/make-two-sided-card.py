#!/usr/bin/env python3
"""Packs the hand-written two-sided card document (two-sided-card/) into an XPS file, with its text's
font part taken from Debian's fonts-dejavu-core (DejaVu Sans), which is not kept in the tree.

usage: make-two-sided-card.py [output.xps]   (default: two-sided-card.xps in the current folder)"""

import os
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "two-sided-card")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_PART = "Documents/1/Resources/Fonts/DejaVuSans.ttf"


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "two-sided-card.xps"
    if not os.path.exists(FONT):
        sys.exit(f"{FONT} is missing: install fonts-dejavu-core")
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as xps:
        for root, _, files in sorted(os.walk(FOLDER)):
            for name in sorted(files):
                path = os.path.join(root, name)
                xps.write(path, os.path.relpath(path, FOLDER).replace(os.sep, "/"))
        xps.write(FONT, FONT_PART)
    print(output)


if __name__ == "__main__":
    main()
