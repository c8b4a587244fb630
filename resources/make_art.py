#!/usr/bin/env python3
"""Draws the module's side bitmap (app.bmp) and icon (app.ico).

Both pictures are drawn from a few shapes, so that they stay small and the
files can be made again byte for byte: the bitmap is an 8-bit run-length
picture (a colour ramp with a box and an arrow cut into it), the icon a
4-bit picture of the same box. Run from anywhere:
    python3 resources/make_art.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# 61x186 dialog units of an 8-point dialog font: 92x302 pixels.
WIDTH, HEIGHT = 92, 302
RAMP = 16  # shades of the background, top (dark) to bottom (light)
WHITE, DARK, ACCENT = RAMP, RAMP + 1, RAMP + 2


def palette():
    colours = []
    for i in range(RAMP):
        t = i / (RAMP - 1)
        colours.append((int(24 + 20 * t), int(48 + 96 * t), int(96 + 88 * t)))
    colours += [(255, 255, 255), (16, 28, 56), (240, 176, 48)]
    return colours


def pixel(x, y):
    """Colour index of the bitmap at (x, y), y counted from the top."""
    # The box: an open carton whose lid edges are the accent colour.
    left, right, top, bottom = 18, 74, 200, 262
    if left <= x < right and top <= y < bottom:
        if x < left + 3 or x >= right - 3 or y >= bottom - 3:
            return WHITE
        if y < top + 4:
            return ACCENT
        return DARK
    # The arrow falling into it: a shaft and a head.
    cx = WIDTH // 2
    if 120 <= y < 165 and abs(x - cx) < 7:
        return WHITE
    if 165 <= y < 190 and abs(x - cx) < (190 - y):
        return WHITE
    # A few stripes across the top: the look of a paper band.
    if 40 <= y < 46 or 54 <= y < 57:
        return ACCENT
    return min(RAMP - 1, y * RAMP // HEIGHT)


def rle8_rows():
    out = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up
        row = [pixel(x, y) for x in range(WIDTH)]
        x = 0
        while x < WIDTH:
            run = 1
            while x + run < WIDTH and row[x + run] == row[x] and run < 255:
                run += 1
            out += bytes((run, row[x]))
            x += run
        out += b"\x00\x00"  # end of line
    out += b"\x00\x01"  # end of bitmap
    return bytes(out)


def write_bitmap(path):
    colours = palette()
    data = rle8_rows()
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, len(data), 2835, 2835,
                       len(colours), len(colours))
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + table + data)


# The sixteen colours of the icon: black, the box's colours, transparent.
ICON_COLOURS = [(0, 0, 0), (255, 255, 255), (16, 28, 56), (240, 176, 48), (44, 144, 184)]


def icon_pixel(size, x, y):
    """(colour index, transparent) at (x, y) of a size x size icon."""
    s = size / 32
    left, right, top, bottom = 5 * s, 27 * s, 14 * s, 29 * s
    if left <= x < right and top <= y < bottom:
        edge = max(1, int(2 * s))
        if x < left + edge or x >= right - edge or y >= bottom - edge:
            return 1, False
        if y < top + edge + 1:
            return 3, False
        return 2, False
    cx = size / 2
    if 2 * s <= y < 8 * s and abs(x + 0.5 - cx) < 2.5 * s:
        return 4, False
    if 8 * s <= y < 13 * s and abs(x + 0.5 - cx) < (13 * s - y):
        return 4, False
    return 0, True


def icon_image(size):
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in
                     ICON_COLOURS + [(0, 0, 0)] * (16 - len(ICON_COLOURS)))
    xor = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        row = [icon_pixel(size, x, y) for x in range(size)]
        for x in range(0, size, 2):
            xor.append(row[x][0] << 4 | row[x + 1][0])
        bits = bytearray(mask_stride)
        for x, (_, clear) in enumerate(row):
            if clear:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return info + table + bytes(xor) + bytes(mask)


def write_icon(path):
    images = [(size, icon_image(size)) for size in (32, 16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    write_bitmap(os.path.join(HERE, "app.bmp"))
    write_icon(os.path.join(HERE, "app.ico"))
