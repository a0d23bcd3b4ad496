#!/usr/bin/env python3
"""Writes the PNG fixtures of the pixel-merge tests (run once; the files are committed)."""
import struct
import zlib


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, depth, color_type, rows, palette=None, dpi=300):
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 0))
    if palette:
        out += chunk(b'PLTE', b''.join(bytes(c) for c in palette))
    ppm = round(dpi / 0.0254)
    out += chunk(b'pHYs', struct.pack('>IIB', ppm, ppm, 1))
    out += chunk(b'IDAT', zlib.compress(b''.join(b'\x00' + bytes(r) for r in rows)))
    return out + chunk(b'IEND', b'')


def pack(bits, pad_ones=False):
    """A row of 0/1 values as bytes, most significant bit first; padding bits 0 or 1."""
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            out[i // 8] |= 0x80 >> (i % 8)
    if pad_ones:
        for i in range(len(bits), len(out) * 8):
            out[i // 8] |= 0x80 >> (i % 8)
    return out


BLACK, WHITE, GRAY = (0, 0, 0), (255, 255, 255), (128, 128, 128)
W, H = 13, 4
# The mask: white (1) in a block of columns 2..6 of rows 1..2, black elsewhere.
mask = [[1 if 1 <= y <= 2 and 2 <= x <= 6 else 0 for x in range(W)] for y in range(H)]
# The 1-bit panel: a checkerboard (1 white).
panel = [[(x + y) % 2 for x in range(W)] for y in range(H)]

files = {
    'mask_bw.png': png(W, H, 1, 0, [pack(r) for r in mask]),
    'mask_palette.png': png(W, H, 1, 3, [pack(r) for r in mask], [BLACK, WHITE]),
    'mask_palette_wb.png': png(W, H, 1, 3, [pack([1 - b for b in r]) for r in mask], [WHITE, BLACK]),
    'mask_white.png': png(W, H, 1, 0, [pack([1] * W) for _ in range(H)]),
    'mask_black.png': png(W, H, 1, 0, [pack([0] * W) for _ in range(H)]),
    'mask_black_padding_set.png': png(W, H, 1, 0, [pack([0] * W, pad_ones=True) for _ in range(H)]),
    'mask_16x4.png': png(16, H, 1, 0, [pack([0] * 16) for _ in range(H)]),
    'panel_1bit.png': png(W, H, 1, 3, [pack(r) for r in panel], [BLACK, WHITE]),
    'panel_1bit_wb.png': png(W, H, 1, 3, [pack([1 - b for b in r]) for r in panel], [WHITE, BLACK]),
    'panel_gray.png': png(W, H, 8, 0, [[(x * 10 + y) % 200 for x in range(W)] for y in range(H)], dpi=600),
    # White is entry 1 of this palette, not 255.
    'panel_palette.png': png(W, H, 8, 3, [[(x + y) % 3 for x in range(W)] for y in range(H)], [BLACK, WHITE, GRAY]),
    'panel_rgb.png': png(W, H, 8, 2, [[v for x in range(W) for v in (x, y, 7)] for y in range(H)]),
}
# The black panel and another 1-bit panel for widths with row pitches of 80, 84 and 81 bytes.
for width in (640, 672, 648):
    k = [[0 if (x // 3 + y) % 5 == 0 else 1 for x in range(width)] for y in range(3)]
    other = [[0 if (x * 7 + y) % 11 == 0 else 1 for x in range(width)] for y in range(3)]
    files['k_%d.png' % width] = png(width, 3, 1, 3, [pack(r) for r in k], [BLACK, WHITE])
    files['other_%d.png' % width] = png(width, 3, 1, 3, [pack(r) for r in other], [BLACK, WHITE])

for name, data in files.items():
    with open(name, 'wb') as f:
        f.write(data)
