#!/usr/bin/env python3
"""Draws the plug-in's icons (icon resources of the user interface's module) as PNG files with an
alpha channel, beside this script, one file per icon: Icon<number>.png. Run it again only to
change a picture; the PNG files are kept in the tree.

Status icons (24 x 24): 151 a card hopper, 156 and 172 a green tick, 157 and 185 a yellow warning
triangle, 158 a grey question mark, 160 a green star, 170 an hourglass, 171 a pause sign, 175 a
red cross; 1229 a rewritable card. Card pictures (32 x 32): 165 a stack of counted cards, 168 a
card with its magnetic stripe area blocked, 174 one with its smart-card contacts blocked, 178 a
card printed over its whole side, 187 a card printed from the user's own bitmap.

Every pixel is the average of 4 x 4 samples, so edges are smooth."""

import math
import os
import struct
import zlib

SAMPLES = 4


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, size, paint):
    """paint(x, y) gives (r, g, b, a) or None (transparent) at a point in pixel units."""
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = paint(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if colour:
                        alpha = colour[3] / 255.0
                        r += colour[0] * alpha
                        g += colour[1] * alpha
                        b += colour[2] * alpha
                        a += alpha
            n = SAMPLES * SAMPLES
            if a > 0:
                rows.extend((int(r / a + 0.5), int(g / a + 0.5), int(b / a + 0.5), int(255 * a / n + 0.5)))
            else:
                rows.extend((0, 0, 0, 0))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


# --- Shapes (coordinates in pixels) ---

def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= (width / 2) ** 2


def in_polygon(x, y, points):
    inside = False
    for i in range(len(points)):
        (x1, y1), (x2, y2) = points[i], points[(i + 1) % len(points)]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def in_rect(x, y, left, top, right, bottom):
    return left <= x < right and top <= y < bottom


def in_rounded(x, y, left, top, right, bottom, radius):
    if not in_rect(x, y, left, top, right, bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


WHITE = (255, 255, 255, 255)
BLACK = (20, 20, 20, 255)


def disc_icon(fill, rim, symbol):
    """A disc with a darker rim and a white symbol."""
    def paint(x, y):
        if not in_circle(x, y, 12, 12, 11):
            return None
        if symbol(x, y):
            return WHITE
        return fill if in_circle(x, y, 12, 12, 10) else rim
    return paint


def tick(x, y):
    return near_segment(x, y, 6.5, 12.5, 10.5, 16.5, 3) or near_segment(x, y, 10.5, 16.5, 17.5, 7.5, 3)


def cross(x, y):
    return near_segment(x, y, 7.5, 7.5, 16.5, 16.5, 3.2) or near_segment(x, y, 16.5, 7.5, 7.5, 16.5, 3.2)


def question(x, y):
    r = math.hypot(x - 12, y - 9.5)
    angle = math.degrees(math.atan2(y - 9.5, x - 12))
    arc = 2.6 <= r <= 5.2 and not (90 < angle < 200)
    return arc or in_rect(x, y, 10.7, 13, 13.3, 16) or in_circle(x, y, 12, 18.5, 1.6)


def pause(x, y):
    return in_rect(x, y, 8, 7, 10.8, 17) or in_rect(x, y, 13.2, 7, 16, 17)


def warning(x, y):
    outer = [(12, 1.5), (23, 22), (1, 22)]
    inner = [(12, 4.5), (20.5, 20.5), (3.5, 20.5)]
    if not in_polygon(x, y, outer):
        return None
    if not in_polygon(x, y, inner):
        return (150, 110, 0, 255)
    if in_rect(x, y, 10.9, 8.5, 13.1, 15.5) or in_circle(x, y, 12, 18, 1.3):
        return BLACK
    return (250, 204, 20, 255)


def star(x, y):
    points = []
    for i in range(10):
        r = 11 if i % 2 == 0 else 4.6
        a = math.radians(-90 + 36 * i)
        points.append((12 + r * math.cos(a), 12.5 + r * math.sin(a)))
    if not in_polygon(x, y, points):
        return None
    return (40, 170, 60, 255) if (x - 12) * 0.3 + (y - 12) < 3 else (20, 130, 40, 255)


def hourglass(x, y):
    if in_rect(x, y, 5, 2, 19, 4.5) or in_rect(x, y, 5, 19.5, 19, 22):
        return (110, 70, 30, 255)
    glass = [(6.5, 4.5), (17.5, 4.5), (13, 12), (17.5, 19.5), (6.5, 19.5), (11, 12)]
    if not in_polygon(x, y, glass):
        return None
    sand = (y < 12 and y > 8.5) or (y > 15.5)
    return (225, 180, 60, 255) if sand else (200, 225, 245, 255)


def hopper(x, y):
    # A tray holding a stack of cards.
    if in_rect(x, y, 2, 15, 22, 21) or in_rect(x, y, 2, 8, 4, 21) or in_rect(x, y, 20, 8, 22, 21):
        return (90, 100, 115, 255)
    for i, top in enumerate((13, 10.5, 8)):
        if in_rect(x, y, 4.5 + i, top, 19.5 - i, top + 2):
            return (60, 120, 200, 255) if i % 2 == 0 else (235, 240, 250, 255)
    return None


def rewritable(x, y):
    if in_rounded(x, y, 1.5, 5, 22.5, 19, 2):
        if near_segment(x, y, 6, 12, 18, 12, 2) and not in_rect(x, y, 11, 11, 13, 13):
            return (30, 150, 70, 255)
        if in_polygon(x, y, [(16, 8.5), (20.5, 12), (16, 15.5)]):
            return (30, 150, 70, 255)
        border = not in_rounded(x, y, 2.5, 6, 21.5, 18, 1.5)
        return (110, 110, 110, 255) if border else (245, 245, 240, 255)
    return None


CARD = (2, 7, 30, 25)  # a card's outline on the 32 x 32 pictures


def card(x, y, face):
    """A card with a grey edge; face(x, y) paints its inside (None: the plain card)."""
    left, top, right, bottom = CARD
    if not in_rounded(x, y, left, top, right, bottom, 2):
        return None
    if not in_rounded(x, y, left + 1, top + 1, right - 1, bottom - 1, 1.5):
        return (100, 100, 100, 255)
    return face(x, y) or (250, 250, 250, 255)


BLOCKED = (210, 40, 40, 255)
PRINTED = (70, 120, 210, 255)


def blocked_stripe(x, y):
    if in_rect(x, y, 3, 10, 29, 14):
        return BLOCKED
    return PRINTED


def blocked_chip(x, y):
    if in_rect(x, y, 6, 13, 12, 19):
        return (225, 180, 60, 255) if not in_rect(x, y, 8.5, 13, 9.5, 19) else BLOCKED
    if in_rect(x, y, 5, 12, 13, 20):
        return BLOCKED
    return PRINTED


def whole_side(x, y):
    return PRINTED


def own_bitmap(x, y):
    if in_circle(x, y, 22, 12, 2.5):
        return (250, 200, 40, 255)
    if in_polygon(x, y, [(3, 24), (11, 13), (17, 20), (20, 17), (29, 24)]):
        return (50, 140, 70, 255)
    return (150, 200, 240, 255)


def card_stack(x, y):
    for dx, dy, colour in ((0, 0, None), (3, -2, (200, 205, 220, 255)), (6, -4, (160, 170, 190, 255))):
        left, top, right, bottom = CARD
        if in_rounded(x, y, left + dx - 1, top + dy + 2, right + dx - 4, bottom + dy + 2, 2):
            if colour:
                return colour
            if not in_rounded(x, y, left + dx, top + dy + 3, right + dx - 5, bottom + dy + 1, 1.5):
                return (90, 90, 90, 255)
            if in_rect(x, y, 5, 14, 20, 16) or in_rect(x, y, 5, 19, 14, 21):
                return (70, 70, 70, 255)
            return (250, 250, 250, 255)
    return None


ICONS = {
    151: (24, hopper),
    156: (24, disc_icon((40, 160, 60, 255), (20, 110, 40, 255), tick)),
    157: (24, warning),
    158: (24, disc_icon((150, 150, 150, 255), (110, 110, 110, 255), question)),
    160: (24, star),
    165: (32, card_stack),
    168: (32, lambda x, y: card(x, y, blocked_stripe)),
    170: (24, hourglass),
    171: (24, disc_icon((60, 110, 200, 255), (30, 70, 150, 255), pause)),
    172: (24, disc_icon((40, 160, 60, 255), (20, 110, 40, 255), tick)),
    174: (32, lambda x, y: card(x, y, blocked_chip)),
    175: (24, disc_icon((210, 40, 40, 255), (150, 20, 20, 255), cross)),
    178: (32, lambda x, y: card(x, y, whole_side)),
    185: (24, warning),
    187: (32, lambda x, y: card(x, y, own_bitmap)),
    1229: (24, rewritable),
}


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for number, (size, paint) in ICONS.items():
        write_png(os.path.join(folder, "Icon%d.png" % number), size, paint)


if __name__ == "__main__":
    main()
