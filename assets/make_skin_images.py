#!/usr/bin/env python3
"""Draws the launcher's skin images (small PNGs and BMP masks) into
common/bitmaps/common/. Pure standard library; run it again after a change."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "common", "bitmaps", "common")

TEAL = (20, 120, 130, 255)
DARK = (30, 40, 48, 255)
LIGHT = (235, 240, 242, 255)
CLEAR = (0, 0, 0, 0)


def png(path, width, height, pixel):
    rows = b""
    for y in range(height):
        rows += b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def bmp(path, width, height, on):
    """A 24-bit BMP: black where on(x, y), white elsewhere."""
    stride = (width * 3 + 3) & ~3
    pixels = b""
    for y in reversed(range(height)):
        row = b"".join(b"\x00\x00\x00" if on(x, y) else b"\xff\xff\xff" for x in range(width))
        pixels += row + b"\x00" * (stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def app_icon(size):
    r = size / 2.0
    def pixel(x, y):
        dx, dy = x + 0.5 - r, y + 0.5 - r
        d = (dx * dx + dy * dy) ** 0.5
        corner = max(abs(dx), abs(dy))
        if corner > r - 1:
            return CLEAR
        if r * 0.38 < d < r * 0.62 or (dx > 0 and dy > 0 and abs(dx - dy) < size * 0.06 and d < r * 0.85):
            return LIGHT
        return TEAL
    return pixel


def solid(colour):
    return lambda x, y: colour


def arrow(colour):
    return lambda x, y: colour if abs(x - 5.5) <= (7 - y) * 0.8 and y < 7 else CLEAR


def close_box(colour, back):
    return lambda x, y: colour if abs(x - y) < 1.5 or abs(x + y - 15) < 1.5 else back


def main():
    os.makedirs(OUT, exist_ok=True)
    images = {
        "TQL_AppIcon_Md.png": (32, 32, app_icon(32)),
        "TQL_AppIcon_Large.png": (64, 64, app_icon(64)),
        "Qy_WinFrameLL.png": (8, 8, solid(DARK)),
        "Qy_WinFrameLR_NoGrip.png": (8, 8, solid(DARK)),
        "Qy_WinFrameBottom.png": (1, 8, solid(DARK)),
        "Qy_WinFrameLeft.png": (8, 1, solid(DARK)),
        "Qy_WinFrameRight.png": (8, 1, solid(DARK)),
        "Qy_DrpDwnArrow_N.png": (12, 8, arrow(DARK)),
        "Qy_DrpDwnArrow_R.png": (12, 8, arrow(TEAL)),
        "Qy_DrpDwnArrow_DN.png": (12, 8, arrow(LIGHT)),
        "Qy_DialogFrameTop.png": (1, 24, solid(TEAL)),
        "Qy_DialogFrameUL.png": (8, 24, solid(TEAL)),
        "Qy_DialogFrameUR.png": (8, 24, solid(TEAL)),
        "Qy_DialogClose_N.png": (16, 16, close_box(LIGHT, TEAL)),
        "Qy_DialogClose_R.png": (16, 16, close_box(LIGHT, DARK)),
        "Qy_DialogClose_DN.png": (16, 16, close_box(TEAL, LIGHT)),
    }
    for name, (w, h, pixel) in images.items():
        png(os.path.join(OUT, name), w, h, pixel)
    corners = {
        "Qy_WinFrameUL_Mask.bmp": lambda x, y: x + y >= 3,
        "Qy_WinFrameUR_Mask.bmp": lambda x, y: (7 - x) + y >= 3,
        "Qy_WinFrameLL_Mask.bmp": lambda x, y: x + (7 - y) >= 3,
        "Qy_WinFrameLR_Mask.bmp": lambda x, y: (7 - x) + (7 - y) >= 3,
    }
    for name, on in corners.items():
        bmp(os.path.join(OUT, name), 8, 8, on)


if __name__ == "__main__":
    main()
