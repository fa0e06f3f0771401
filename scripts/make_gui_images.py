#!/usr/bin/env python3
"""Draws the wizard's own pictures (step marks, banner background, logo) into
resources/gui/images. Run again after changing a drawing; the PNGs are kept
in the tree so that a build needs no Python."""
import math
import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)


def disc(size, colour, ring):
    """A filled disc with a darker ring, smoothed at the edge."""
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    def pixel(x, y):
        d = math.hypot(x - c, y - c)
        alpha = max(0.0, min(1.0, r - d + 0.5))
        rgb = ring if d > r - 1.5 else colour
        return (*rgb, int(alpha * 255))
    return pixel


def background(width, height):
    top, bottom = (24, 64, 120), (40, 110, 170)
    def pixel(x, y):
        t = y / max(1, height - 1)
        rgb = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        # a faint diagonal sheen across the band
        s = 12 if (x + 2 * y) % 90 < 45 else 0
        return tuple(min(255, v + s) for v in rgb) + (255,)
    return pixel


def logo(size):
    """A white ring around a white arrow pointing down into a tray."""
    c = (size - 1) / 2.0
    def pixel(x, y):
        d = math.hypot(x - c, y - c)
        ring = abs(d - (size / 2.0 - 3)) < 1.6
        cx = abs(x - c)
        shaft = cx < 2.5 and size * 0.22 < y < size * 0.55
        head = size * 0.5 <= y < size * 0.68 and cx < (size * 0.68 - y) * 0.9
        tray = size * 0.72 < y < size * 0.78 and cx < size * 0.24
        on = ring or shaft or head or tray
        return (255, 255, 255, 255 if on else 0)
    return pixel


def splash(width, height):
    """The sample suite's splash picture: a dark band, a light card and a
    ring, with room at the bottom for the status line."""
    band = background(width, height)
    def pixel(x, y):
        if 14 <= x < width - 14 and height - 70 <= y < height - 30:
            return (240, 244, 248, 255)
        d = math.hypot(x - width / 2.0, y - 80)
        if abs(d - 40) < 3:
            return (255, 255, 255, 255)
        return band(x, y)
    return pixel


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "gui", "images")
    os.makedirs(out, exist_ok=True)
    png(os.path.join(out, "green.png"), 12, 12, disc(12, (60, 170, 70), (30, 110, 40)))
    png(os.path.join(out, "grey.png"), 12, 12, disc(12, (200, 200, 200), (150, 150, 150)))
    png(os.path.join(out, "background.png"), 700, 64, background(700, 64))
    png(os.path.join(out, "white_logo.png"), 48, 48, logo(48))
    suite = os.path.join(os.path.dirname(__file__), "..", "examples", "suite")
    png(os.path.join(suite, "splash.png"), 420, 240, splash(420, 240))


if __name__ == "__main__":
    main()
