#!/usr/bin/env python3
"""Draws the panels of a sample card side at 300 dpi (1012 x 636 pixels, an ID-1 card): card/Color.png
(24-bit colour panel: a header band, a photo area, colour patches) and card/K.png (8-bit grey
black panel: the text lines). Run it again only to change the pictures; the PNGs are kept."""

import os
import struct
import zlib

WIDTH, HEIGHT = 1012, 636


def png(path, width, height, color_type, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def color_pixel(x, y):
    if y < 130:
        return (20, 60, 150)
    if 60 <= x < 340 and 170 <= y < 560:
        t = (y - 170) / 390
        if (x - 200) ** 2 + (y - 330) ** 2 < 90 ** 2:
            return (230, 190, 160)
        return (int(120 + 100 * t), int(170 + 60 * t), 235)
    if y >= 580 and 420 <= x < 980:
        return [(0, 255, 255), (255, 0, 255), (255, 255, 0), (255, 0, 0), (0, 160, 0), (0, 0, 255)][(x - 420) // 94]
    return (255, 255, 255)


def k_value(x, y):
    for top in (200, 270, 340, 410):
        if top <= y < top + 28 and 400 <= x < 400 + (560 if top != 410 else 320):
            return 0
    return 255


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "card")
    os.makedirs(here, exist_ok=True)
    png(os.path.join(here, "Color.png"), WIDTH, HEIGHT, 2,
        [bytes(v for x in range(WIDTH) for v in color_pixel(x, y)) for y in range(HEIGHT)])
    png(os.path.join(here, "K.png"), WIDTH, HEIGHT, 0,
        [bytes(k_value(x, y) for x in range(WIDTH)) for y in range(HEIGHT)])


if __name__ == "__main__":
    main()
