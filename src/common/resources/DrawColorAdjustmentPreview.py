#!/usr/bin/env python3
"""Draws the colour-adjustment preview picture: a sample ID card, 270 x 180 pixels, 24 bits per
pixel, written as ColorAdjustmentPreview.png beside this script (bitmap resource 180 of the user
interface's resources). Run it again only to change the picture; the PNG is kept in the tree.

The card lies on a white page (the near-white margin that the colour adjustment leaves alone),
with a blue header band, a photo area with a skin-tone face over a sky gradient, grey text
lines, a red logo disc and a row of pure colour patches."""

import os
import struct
import zlib

WIDTH, HEIGHT = 270, 180


def inside_rounded(x, y, left, top, right, bottom, radius):
    if x < left or x >= right or y < top or y >= bottom:
        return False
    cx = min(max(x, left + radius), right - 1 - radius)
    cy = min(max(y, top + radius), bottom - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def pixel(x, y):
    white = (255, 255, 255)
    if not inside_rounded(x, y, 8, 8, 262, 172, 12):
        return white
    # Header band.
    if y < 40:
        t = x / WIDTH
        return (int(20 + 30 * t), int(60 + 40 * t), int(150 + 60 * t))
    # Photo: sky gradient with a face and shoulders.
    if 24 <= x < 104 and 52 <= y < 152:
        if (x - 64) ** 2 / 18 ** 2 + (y - 88) ** 2 / 23 ** 2 <= 1:
            return (224, 172, 140)
        if y > 118 and (x - 64) ** 2 / 34 ** 2 + (y - 156) ** 2 / 36 ** 2 <= 1:
            return (60, 70, 90)
        t = (y - 52) / 100
        return (int(120 + 100 * t), int(170 + 60 * t), 235)
    # Logo disc.
    if (x - 228) ** 2 + (y - 68) ** 2 <= 18 ** 2:
        return (200, 30, 40)
    # Text lines.
    for top, length in ((60, 90), (78, 70), (96, 100), (114, 60)):
        if top <= y < top + 8 and 116 <= x < 116 + length:
            return (70, 70, 70)
    # Colour patches: red, green, blue, cyan, magenta, yellow, black, mid grey.
    patches = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0), (0, 0, 0),
               (128, 128, 128)]
    if 136 <= y < 160 and 116 <= x < 116 + 8 * 17:
        index, offset = divmod(x - 116, 17)
        if offset < 15:
            return patches[index]
    # Card face: a soft grey-blue, below the near-white threshold.
    return (236, 240, 246)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)
        for x in range(WIDTH):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ColorAdjustmentPreview.png")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
