#!/usr/bin/env python3
"""Makes the installed icons from the program icon (app/quilltalk_icon.xpm):
PNGs in the hicolor sizes the desktop asks for and a scalable SVG of the same
32 x 32 drawing. Run it after changing the drawing; the results are kept in
data/icons/."""
import os
import re
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "io.github.quilltalk.Quilltalk"
SIZES = (16, 32, 48, 64, 128)


def read_xpm(path):
    rows = re.findall(r'"([^"]*)"', open(path).read())
    w, h, ncolors, cpp = map(int, rows[0].split())
    colors = {}
    for line in rows[1:1 + ncolors]:
        key, rest = line[:cpp], line[cpp:].split()
        value = rest[rest.index("c") + 1]
        colors[key] = None if value == "None" else tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    pixels = [[colors[row[x * cpp:(x + 1) * cpp]] for x in range(w)] for row in rows[1 + ncolors:1 + ncolors + h]]
    return w, h, pixels


def rgba(c):
    return (0, 0, 0, 0) if c is None else (c[0], c[1], c[2], 255)


def scaled(pixels, size):
    """Area-averaged scaling: each source pixel is a square of colour, each
    target pixel the mean of what it covers (colour weighted by opacity)."""
    n = len(pixels)
    out = []
    for ty in range(size):
        row = []
        for tx in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            total = 0.0
            y0, y1 = ty * n / size, (ty + 1) * n / size
            x0, x1 = tx * n / size, (tx + 1) * n / size
            for sy in range(int(y0), min(n, int(y1 + 0.9999))):
                wy = min(y1, sy + 1) - max(y0, sy)
                for sx in range(int(x0), min(n, int(x1 + 0.9999))):
                    wx = min(x1, sx + 1) - max(x0, sx)
                    weight = wx * wy
                    if weight <= 0:
                        continue
                    r, g, b, a = rgba(pixels[sy][sx])
                    acc[0] += r * a * weight
                    acc[1] += g * a * weight
                    acc[2] += b * a * weight
                    acc[3] += a * weight
                    total += weight
            alpha = acc[3] / total if total else 0
            if acc[3] > 0:
                row.append(tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(alpha),))
            else:
                row.append((0, 0, 0, 0))
        out.append(row)
    return out


def write_png(path, image):
    size = len(image)
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in image)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(png)


def write_svg(path, pixels):
    n = len(pixels)
    rects = []
    for y, row in enumerate(pixels):
        x = 0
        while x < n:
            c = row[x]
            end = x
            while end < n and row[end] == c:
                end += 1
            if c is not None:
                rects.append('<rect x="%d" y="%d" width="%d" height="1" fill="#%02x%02x%02x"/>' % ((x, y, end - x) + c))
            x = end
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'shape-rendering="crispEdges">\n<title>Quilltalk</title>\n%s\n</svg>\n' % (n, n, n, n, "\n".join(rects)))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").write(svg)


def main():
    w, h, pixels = read_xpm(os.path.join(ROOT, "app", "quilltalk_icon.xpm"))
    assert w == h
    base = os.path.join(ROOT, "data", "icons", "hicolor")
    for size in SIZES:
        write_png(os.path.join(base, "%dx%d" % (size, size), "apps", NAME + ".png"), scaled(pixels, size))
    write_svg(os.path.join(base, "scalable", "apps", NAME + ".svg"), pixels)


if __name__ == "__main__":
    main()
