#!/usr/bin/env python3
"""Draws the small status pictures of the product tree and of its
description line (resources/gui/images/icon_*.png): plain shapes, smoothed by
sampling each pixel 4x4 times. Only the standard library is used."""
import math
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel and axis


def png(path, size, pixels):
    rows = b"".join(b"\0" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(chunk(b"IEND", b""))


def render(size, layers):
    """layers: (colour (r,g,b), inside(x, y) on a 0..1 square), drawn in order."""
    pixels = []
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    colour = None
                    for rgb, inside in layers:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = SS * SS
            alpha = acc[3] / n
            if acc[3]:
                pixels += [round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha * 255)]
            else:
                pixels += [0, 0, 0, 0]
    return pixels


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def segment(ax, ay, bx, by, w):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) <= w / 2
    return inside


def triangle(points):
    (x1, y1), (x2, y2), (x3, y3) = points
    def side(x, y, ax, ay, bx, by):
        return (x - bx) * (ay - by) - (ax - bx) * (y - by)
    def inside(x, y):
        d1 = side(x, y, x1, y1, x2, y2)
        d2 = side(x, y, x2, y2, x3, y3)
        d3 = side(x, y, x3, y3, x1, y1)
        return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))
    return inside


WHITE = (255, 255, 255)
GREEN = (46, 150, 60)
RED = (200, 40, 40)
BLUE = (40, 100, 190)
GREY = (140, 140, 140)
LIGHT = (205, 205, 205)
YELLOW = (240, 190, 20)
DARK = (60, 50, 20)
EDGE = 0.47

ICONS = {
    # what will happen to a row of the tree
    "icon_add.png": (16, [(GREEN, disc(.5, .5, EDGE)),
                          (WHITE, rect(.22, .42, .78, .58)), (WHITE, rect(.42, .22, .58, .78))]),
    "icon_remove.png": (16, [(RED, disc(.5, .5, EDGE)), (WHITE, rect(.2, .42, .8, .58))]),
    "icon_keep.png": (16, [(BLUE, disc(.5, .5, EDGE)),
                           (WHITE, segment(.25, .52, .43, .7, .15)), (WHITE, segment(.43, .7, .76, .3, .15))]),
    "icon_skip.png": (16, [(GREY, disc(.5, .5, EDGE)), (WHITE, disc(.5, .5, .3)), (GREY, disc(.5, .5, .17))]),
    "icon_partially_selected.png": (16, [(LIGHT, disc(.5, .5, EDGE)),
                                         (GREEN, lambda x, y: x <= .5 and disc(.5, .5, EDGE)(x, y)),
                                         (WHITE, rect(.22, .42, .78, .58)), (WHITE, rect(.42, .22, .58, .78))]),
    # the picture beside the description
    "icon_desc_info.png": (32, [(BLUE, disc(.5, .5, EDGE)), (WHITE, disc(.5, .27, .07)),
                                (WHITE, rect(.43, .4, .57, .78))]),
    "icon_desc_error.png": (32, [(RED, disc(.5, .5, EDGE)),
                                 (WHITE, segment(.3, .3, .7, .7, .13)), (WHITE, segment(.3, .7, .7, .3, .13))]),
    "icon_desc_alert.png": (32, [(YELLOW, triangle([(.5, .04), (.97, .92), (.03, .92)])),
                                 (DARK, rect(.44, .3, .56, .65)), (DARK, disc(.5, .77, .065))]),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "gui",
                                                                 "images")
    for name, (size, layers) in ICONS.items():
        png(os.path.join(folder, name), size, render(size, layers))


if __name__ == "__main__":
    main()
