#!/usr/bin/env python3
"""Draws the two pictures of the sample card (bitmap resources of the user interface's module),
beside this script:

- SampleCardLogo.png, bitmap 192: the company logo, 258 x 144 pixels, one bit per pixel (black on
  white): a ring crossed by a bold band, with three bars beside it;
- SampleCardPortrait.png, bitmap 193: the portrait photograph, 335 x 421 pixels, 24 bits per
  pixel: a head and shoulders over a soft backdrop, inside a dark frame.

Run it again only to change a picture; the PNG files are kept in the tree."""

import math
import os
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour_type, rows):
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    out += chunk(b"IEND", b"")
    return out


# --- The logo: 1 = black ---

LOGO_WIDTH, LOGO_HEIGHT = 258, 144


def logo_ink(x, y):
    cx, cy = 72, 72
    r = math.hypot(x - cx, y - cy)
    ring = 46 <= r <= 60
    # A band from lower left to upper right, clipped to the ring's outside.
    band = abs((y - cy) + (x - cx) * 0.6) <= 12 and r <= 66
    gap = abs((y - cy) + (x - cx) * 0.6) <= 17 and not band and r <= 66
    if band:
        return True
    if ring and not gap:
        return True
    # Three bars of falling length beside the emblem.
    for top, length in ((38, 110), (66, 90), (94, 70)):
        if top <= y < top + 12 and 146 <= x < 146 + length:
            return True
    return False


def logo():
    rows = bytearray()
    for y in range(LOGO_HEIGHT):
        rows.append(0)
        for byte in range((LOGO_WIDTH + 7) // 8):
            bits = 0
            for bit in range(8):
                x = byte * 8 + bit
                # Grey scale of one bit: 0 is black, 1 is white.
                white = x >= LOGO_WIDTH or not logo_ink(x, y)
                bits |= (1 if white else 0) << (7 - bit)
            rows.append(bits)
    return png(LOGO_WIDTH, LOGO_HEIGHT, 1, 0, rows)


# --- The portrait ---

PHOTO_WIDTH, PHOTO_HEIGHT = 335, 421
FRAME = 12


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t + 0.5) for i in range(3))


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def photo_pixel(x, y):
    if x < FRAME or y < FRAME or x >= PHOTO_WIDTH - FRAME or y >= PHOTO_HEIGHT - FRAME:
        inner = min(x, y, PHOTO_WIDTH - 1 - x, PHOTO_HEIGHT - 1 - y)
        return mix((40, 44, 52), (90, 96, 108), inner / FRAME)
    cx = PHOTO_WIDTH / 2
    # Shoulders and a shirt collar.
    if y > 300 and in_ellipse(x, y, cx, 470, 150, 175):
        if abs(x - cx) < 26 - (y - 300) * 0.1 and y < 350:
            return (240, 240, 236)
        return mix((40, 70, 120), (25, 45, 85), (y - 300) / 110)
    # Hair behind and above the face.
    if in_ellipse(x, y, cx, 175, 92, 110) and (y < 150 or not in_ellipse(x, y, cx, 190, 74, 96)):
        return mix((70, 45, 30), (45, 28, 18), (y - 65) / 200)
    # Face with eyes and a mouth.
    if in_ellipse(x, y, cx, 190, 74, 96):
        for ex in (cx - 28, cx + 28):
            if in_ellipse(x, y, ex, 180, 10, 6):
                return (60, 50, 45) if in_ellipse(x, y, ex, 180, 4, 4) else (245, 245, 245)
        if in_ellipse(x, y, cx, 245, 24, 7) and y > 243:
            return (170, 80, 80)
        shade = max(0.0, min(1.0, (x - cx + 74) / 148))
        return mix((232, 186, 150), (205, 155, 122), shade)
    # Neck.
    if 250 <= y <= 320 and abs(x - cx) <= 34:
        return (214, 164, 132)
    # Backdrop: a vertical gradient.
    return mix((200, 215, 230), (140, 165, 195), (y - FRAME) / (PHOTO_HEIGHT - 2 * FRAME))


def portrait():
    rows = bytearray()
    for y in range(PHOTO_HEIGHT):
        rows.append(0)
        for x in range(PHOTO_WIDTH):
            rows.extend(photo_pixel(x, y))
    return png(PHOTO_WIDTH, PHOTO_HEIGHT, 8, 2, rows)


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "SampleCardLogo.png"), "wb") as out:
        out.write(logo())
    with open(os.path.join(folder, "SampleCardPortrait.png"), "wb") as out:
        out.write(portrait())


if __name__ == "__main__":
    main()
