#!/usr/bin/env python3
"""Draws the module's small pictures (flat shapes, our own) as PNG files in this folder.

Run it again after changing a drawing; the PNGs are kept in the tree.
"""
import struct
import zlib
from pathlib import Path


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                           chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return False
    cx = min(max(x, x0 + r), x1 - r - 1)
    cy = min(max(y, y0 + r), y1 - r - 1)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def fitbit_auth(x, y):
    # A permission sheet: white card, teal header, four switch rows.
    if not inside_round_rect(x, y, 0, 0, 240, 160, 14):
        return (0, 0, 0, 0)
    if y < 34:
        return (0, 176, 185, 255)
    row = (y - 40) // 30
    if 0 <= row < 4 and (y - 40) % 30 < 20:
        if 20 <= x < 150:
            return (200, 200, 200, 255)
        if inside_round_rect(x, y, 180, 40 + row * 30, 220, 60 + row * 30, 10):
            return (52, 199, 89, 255)
    return (255, 255, 255, 255)


def healthkit_auth(x, y):
    # A white tile with a red heart.
    if not inside_round_rect(x, y, 0, 0, 240, 160, 14):
        return (0, 0, 0, 0)
    u, v = (x - 120) / 40.0, (80 - y) / 40.0
    if (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0:
        return (255, 45, 85, 255)
    return (255, 255, 255, 255)


def logo_black(x, y):
    # Two black rings, linked.
    for cx in (24, 40):
        d = ((x - cx) ** 2 + (y - 32) ** 2) ** 0.5
        if 10 <= d <= 15:
            return (0, 0, 0, 255)
    return (0, 0, 0, 0)


def fixit_woman(x, y):
    # A figure holding a wrench: head, body, arm and tool in flat colours.
    if (x - 100) ** 2 + (y - 40) ** 2 <= 22 ** 2:
        return (241, 194, 125, 255)
    if inside_round_rect(x, y, 70, 66, 130, 170, 18):
        return (45, 121, 204, 255)
    if 130 <= x < 170 and 90 <= y < 102:
        return (241, 194, 125, 255)
    if 165 <= x < 175 and 70 <= y < 125:
        return (120, 120, 120, 255)
    return (0, 0, 0, 0)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    png(here / "fitbit_auth.png", 240, 160, fitbit_auth)
    png(here / "healthkit_auth.png", 240, 160, healthkit_auth)
    png(here / "logo_black.png", 64, 64, logo_black)
    png(here / "fixit_woman.png", 200, 180, fixit_woman)
