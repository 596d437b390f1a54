#!/usr/bin/env python3
"""Writes the window icons Icon101.bmp (32 x 32) and Icon102.bmp (16 x 16):
a light quill stroke on a deep blue tile, as 24-bit bottom-up BMP files."""
import os
import struct


def pixel(x, y, size):
    # Diagonal stroke from the lower left to the upper right, two pixels wide
    # at 16, four at 32; a one-pixel darker frame.
    if x == 0 or y == 0 or x == size - 1 or y == size - 1:
        return (0x20, 0x18, 0x50)
    width = size // 8
    if abs((size - 1 - y) - x) < width and size // 6 <= x <= size - 1 - size // 6:
        return (0xF0, 0xE6, 0xC8)
    return (0x3A, 0x30, 0x90)


def bmp(size):
    row_bytes = (size * 3 + 3) // 4 * 4
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b = pixel(x, y, size)
            row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size in (("Icon101.bmp", 32), ("Icon102.bmp", 16)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(bmp(size))
