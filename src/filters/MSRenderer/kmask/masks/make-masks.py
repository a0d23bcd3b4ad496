#!/usr/bin/env python3
"""Draws the renderer's built-in black-panel mask sets: 1-bit PNGs of 638 x 1013 pixels (the card
upright at 300 dpi), palette entry 0 black, entry 1 white. Black marks the region whose black-panel
pixels a masked copy keeps.

Each set has one background mask (all of the card but a group of small blocks in one area) and
masks that share those blocks between them; together they cover the card. In the front sets and
the five-mask back set each block mask reaches one pixel past the right and lower edge of its
blocks, so the block masks and the background
overlap along the block borders; the two- and three-mask back sets split the card exactly, with
their blocks in an area of their own. The five-mask back set is the front one reordered: back 01
is front 05, back 02 to 05 are front 01 to 04.

Writes the PNG files beside this script, named by their resource number (mask103.png ...). Run it
again only to change the masks; the PNGs are kept in the tree."""

import os
import struct
import zlib

WIDTH, HEIGHT = 638, 1013
HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, rows):
    """rows: lists of 0 (black) and 1 (white)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)
        packed = bytearray((WIDTH + 7) // 8)
        for x, bit in enumerate(row):
            if bit:
                packed[x // 8] |= 0x80 >> (x % 8)
        raw += packed
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 1, 3, 0, 0, 0))
    data += chunk(b"PLTE", bytes([0, 0, 0, 255, 255, 255]))
    data += chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def blocks(top, left, rows, columns, height, width, gap):
    """The block rectangles (top, left, bottom, right; exclusive) of a grid, row by row."""
    out = []
    for r in range(rows):
        for c in range(columns):
            y = top + r * (height + gap)
            x = left + c * (width + gap)
            out.append((y, x, y + height, x + width))
    return out


def mask_set(count, grid, grow):
    """`count` masks: the last is the background, the others share the blocks of the grid by a
    diagonal pattern. `grow` widens each block mask by that many pixels to the right and down."""
    owners = count - 1
    masks = [[[1] * WIDTH for _ in range(HEIGHT)] for _ in range(count)]
    background = masks[-1]
    for y in range(HEIGHT):
        row = background[y]
        for x in range(WIDTH):
            row[x] = 0
    for index, (top, left, bottom, right) in enumerate(grid):
        r, c = divmod(index, 6)
        owner = masks[(r + c) % owners]
        for y in range(top, bottom):
            for x in range(left, right):
                background[y][x] = 1
        for y in range(top, min(HEIGHT, bottom + grow)):
            for x in range(left, min(WIDTH, right + grow)):
                owner[y][x] = 0
    return masks


def main():
    front_grid = blocks(560, 49, 5, 6, 60, 70, 22)   # the lower half of the card
    back_grid = blocks(90, 49, 4, 6, 50, 70, 30)     # the upper part of the card
    front2 = mask_set(2, front_grid, 1)
    front3 = mask_set(3, front_grid, 1)
    front5 = mask_set(5, front_grid, 1)
    back2 = mask_set(2, back_grid, 0)
    back3 = mask_set(3, back_grid, 0)
    back5 = [front5[4], front5[0], front5[1], front5[2], front5[3]]
    numbered = {
        112: front2[0], 113: front2[1],
        103: front3[0], 104: front3[1], 105: front3[2],
        107: front5[0], 108: front5[1], 109: front5[2], 110: front5[3], 111: front5[4],
        121: back2[0], 123: back2[1],
        122: back3[0], 125: back3[1], 126: back3[2],
        127: back5[0], 128: back5[1], 130: back5[2], 131: back5[3], 132: back5[4],
    }
    for number, rows in sorted(numbered.items()):
        write_png(os.path.join(HERE, "mask%d.png" % number), rows)


if __name__ == "__main__":
    main()
