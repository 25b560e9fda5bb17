#!/usr/bin/env python3
"""Draws the tray icon (data/icons/tray.png): black artwork on transparency, 36 x 36 pixels, 8-bit RGBA.

A page with a folded top-right corner holding a small outline of tree nodes, and a padlock over the page's lower
right corner. Shapes are sampled 8 x 8 times per pixel; the coverage becomes the alpha channel.
"""
import math
import struct
import sys
import zlib

SIZE = 36
SAMPLES = 8


def inside_rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def outline_rect(x, y, x0, y0, x1, y1, width):
    return inside_rect(x, y, x0, y0, x1, y1) and not inside_rect(x, y, x0 + width, y0 + width, x1 - width, y1 - width)


def segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py) <= width / 2


def page(x, y):
    # Outline of the page, its top-right corner cut off, and the fold's diagonal.
    left, top, right, bottom, fold, w = 4.0, 2.0, 25.0, 33.0, 8.0, 2.0
    edges = [
        ((left, top), (right - fold, top)),
        ((right - fold, top), (right, top + fold)),
        ((right, top + fold), (right, bottom)),
        ((right, bottom), (left, bottom)),
        ((left, bottom), (left, top)),
        ((right - fold, top), (right - fold, top + fold)),
        ((right - fold, top + fold), (right, top + fold)),
    ]
    return any(segment(x, y, ax, ay, bx, by, w) for (ax, ay), (bx, by) in edges)


def tree(x, y):
    # Three small node outlines joined by branches, inside the page.
    nodes = [(8.0, 8.0), (12.0, 14.0), (12.0, 20.0)]
    for cx, cy in nodes:
        if outline_rect(x, y, cx - 1.8, cy - 1.8, cx + 1.8, cy + 1.8, 1.2):
            return True
    branches = [((8.0, 9.8), (8.0, 20.0)), ((8.0, 14.0), (10.2, 14.0)), ((8.0, 20.0), (10.2, 20.0))]
    return any(segment(x, y, ax, ay, bx, by, 1.2) for (ax, ay), (bx, by) in branches)


def padlock(x, y):
    body = inside_rect(x, y, 17.0, 22.0, 34.0, 35.0)
    keyhole = math.hypot(x - 25.5, y - 27.5) <= 1.7 or inside_rect(x, y, 24.8, 27.5, 26.2, 31.5)
    ring = 3.6 <= math.hypot(x - 25.5, y - 18.5) <= 5.6 and y <= 18.5
    legs = inside_rect(x, y, 19.9, 18.5, 21.9, 22.0) or inside_rect(x, y, 29.1, 18.5, 31.1, 22.0)
    return (body and not keyhole) or ring or legs


def knocked_out(x, y):
    # A transparent margin around the padlock so it reads over the page's lines.
    return inside_rect(x, y, 15.5, 11.0, 35.5, 36.0) and not padlock(x, y)


def covered(x, y):
    if padlock(x, y):
        return True
    if knocked_out(x, y):
        return False
    return page(x, y) or tree(x, y)


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            hits = sum(
                covered(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                for sx in range(SAMPLES)
                for sy in range(SAMPLES)
            )
            row += [0, 0, 0, round(255 * hits / (SAMPLES * SAMPLES))]
        rows.append(row)
    sys.stdout.buffer.write(png(rows))


main()
