#!/usr/bin/env python3
"""Writes the four built-in texture images of the GUI (RGB PNG, 1024 pixels wide):

  background.png  1024 x 1024  widget surfaces: fine horizontal brushing
  panel.png       1024 x  576  window and panel backgrounds: soft clouds with grain
  meter.png       1024 x 1024  meter texture: bright top to mid bottom with faint segment lines
  slider.png      1024 x 1024  slider and knob wells: fine diagonal knurl

They are subtle mid-to-bright grey surfaces with a faint cool tint; the GUI lays them over
dark themes at low opacity. Deterministic: the same files on every run.

  python3 tools/make_textures.py [output folder]   (default: modules/common/gui/assets/textures)
"""

import math
import os
import random
import struct
import sys
import zlib

WIDTH = 1024


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b) bytes; 8-bit RGB, no interlace, each row filtered with 'Up'."""
    raw = bytearray()
    previous = bytes(width * 3)
    for y in range(height):
        row = bytearray(width * 3)
        for x in range(width):
            r, g, b = pixel(x, y)
            row[3 * x] = r
            row[3 * x + 1] = g
            row[3 * x + 2] = b
        raw.append(2)  # filter 'Up': smooth images compress far better
        raw.extend((row[i] - previous[i]) & 0xFF for i in range(len(row)))
        previous = bytes(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp_byte(v):
    return max(0, min(255, int(round(v))))


def tinted(v):
    """A grey level with a faint cool tint."""
    return clamp_byte(v - 2), clamp_byte(v), clamp_byte(v + 3)


class ValueNoise:
    """Smooth periodic 2-D noise: random values on a grid, interpolated with smoothstep."""

    def __init__(self, seed, cells_x, cells_y, width, height):
        rng = random.Random(seed)
        self.cells_x, self.cells_y = cells_x, cells_y
        self.sx, self.sy = cells_x / width, cells_y / height
        self.grid = [[rng.uniform(-1.0, 1.0) for _ in range(cells_x)] for _ in range(cells_y)]

    def __call__(self, x, y):
        fx, fy = x * self.sx, y * self.sy
        ix, iy = int(fx), int(fy)
        tx, ty = fx - ix, fy - iy
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        x0, x1 = ix % self.cells_x, (ix + 1) % self.cells_x
        y0, y1 = iy % self.cells_y, (iy + 1) % self.cells_y
        g = self.grid
        top = g[y0][x0] + (g[y0][x1] - g[y0][x0]) * tx
        bottom = g[y1][x0] + (g[y1][x1] - g[y1][x0]) * tx
        return top + (bottom - top) * ty


def grain(seed, count):
    """A table of small integer offsets, read with a hash of the position."""
    rng = random.Random(seed)
    return [rng.choice((-1, 0, 0, 1)) for _ in range(count)]


def background():
    height = 1024
    rng = random.Random(11)
    rows = [rng.gauss(0.0, 1.0) for _ in range(height)]
    # Brushing: neighbouring rows share their level, so the streaks are a few pixels wide.
    streak = [sum(rows[(y + k) % height] for k in range(-2, 3)) / 5.0 for y in range(height)]
    drift = ValueNoise(12, 8, 8, WIDTH, height)

    def pixel(x, y):
        v = 158 + 7 * streak[y] + 9 * drift(x, y)
        return tinted(v)

    return height, pixel


def panel():
    height = 576
    large = ValueNoise(21, 6, 4, WIDTH, height)
    medium = ValueNoise(22, 24, 14, WIDTH, height)
    fine = grain(23, 4096)

    def pixel(x, y):
        # Brighter towards the top left, soft clouds, a little grain.
        light = 1.0 - 0.35 * (x / WIDTH) - 0.45 * (y / height)
        v = 128 + 30 * light + 10 * large(x, y) + 4 * medium(x, y) + fine[(x * 13 + y * 97) & 4095]
        return tinted(v)

    return height, pixel


def meter():
    height = 1024
    side = ValueNoise(31, 4, 4, WIDTH, height)

    def pixel(x, y):
        t = y / (height - 1)
        v = 212 - 78 * t + 5 * side(x, y)
        if y % 8 == 7:  # faint segment line
            v -= 10
        return tinted(v)

    return height, pixel


def slider():
    height = 1024
    period = 6.0
    drift = ValueNoise(41, 8, 8, WIDTH, height)

    def pixel(x, y):
        a = math.sin(2 * math.pi * (x + y) / period)
        b = math.sin(2 * math.pi * (x - y) / period)
        v = 150 + 9 * a * b + 8 * drift(x, y)
        return tinted(v)

    return height, pixel


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "modules", "common", "gui", "assets", "textures")
    os.makedirs(folder, exist_ok=True)
    for name, make in (("background", background), ("panel", panel), ("meter", meter), ("slider", slider)):
        height, pixel = make()
        path = os.path.join(folder, name + ".png")
        write_png(path, WIDTH, height, pixel)
        print(f"{path}: {WIDTH} x {height}, {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
