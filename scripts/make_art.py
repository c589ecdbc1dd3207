#!/usr/bin/env python3
"""Draws the page's two images, web/logo.png (980x131) and web/favicon.png
(180x180), both 8-bit RGBA, with nothing but the standard library; and the
same mark as the desktop icon, packaging/icons/vantiro-<size>.png at the
icon theme's standard sizes and packaging/icons/vantiro.svg to scale.

Shapes are stroked line segments and arcs with anti-aliased edges; the
letters of the wordmark are drawn here from strokes, not from a font.
Run from anywhere: python3 scripts/make_art.py
"""
import math
import os
import struct
import zlib

ACCENT = (74, 163, 230)      # the page's accent (dark theme)
DEEP = (0, 113, 188)         # the page's accent (light theme)
SURFACE = (22, 29, 42)
GOOD = (76, 195, 138)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]  # premultiplied

    def blend(self, x, y, color, cover):
        if cover <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        cover = min(cover, 1.0)
        p = self.px[y * self.w + x]
        a = cover * (color[3] / 255 if len(color) > 3 else 1.0)
        for i in range(3):
            p[i] = color[i] / 255 * a + p[i] * (1 - a)
        p[3] = a + p[3] * (1 - a)

    def segment(self, x0, y0, x1, y1, width, color):
        """A straight stroke with round caps."""
        self.polyline([(x0, y0), (x1, y1)], width, color)

    def polyline(self, pts, width, color):
        # Strokes are drawn as one coverage mask so that joins do not darken.
        mask = {}
        r = width / 2
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            minx, maxx = int(min(x0, x1) - r - 1), int(max(x0, x1) + r + 2)
            miny, maxy = int(min(y0, y1) - r - 1), int(max(y0, y1) + r + 2)
            dx, dy = x1 - x0, y1 - y0
            ll = dx * dx + dy * dy or 1e-9
            for y in range(max(miny, 0), min(maxy, self.h)):
                cy = y + 0.5
                for x in range(max(minx, 0), min(maxx, self.w)):
                    cx = x + 0.5
                    t = max(0.0, min(1.0, ((cx - x0) * dx + (cy - y0) * dy) / ll))
                    d = math.hypot(cx - (x0 + t * dx), cy - (y0 + t * dy))
                    c = r - d + 0.5
                    if c > mask.get((x, y), 0):
                        mask[(x, y)] = c
        for (x, y), c in mask.items():
            self.blend(x, y, color, c)

    def disc(self, cx, cy, r, color):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                self.blend(x, y, color, r - d + 0.5)

    def rounded_rect(self, x0, y0, x1, y1, rad, color):
        for y in range(int(y0), int(y1) + 1):
            for x in range(int(x0), int(x1) + 1):
                px, py = x + 0.5, y + 0.5
                qx = max(x0 + rad - px, 0, px - (x1 - rad))
                qy = max(y0 + rad - py, 0, py - (y1 - rad))
                d = math.hypot(qx, qy) - rad
                inside = min(px - x0, x1 - px, py - y0, y1 - py)
                cover = (0.5 - d) if (qx > 0 and qy > 0) else min(inside + 0.5, 1.0)
                self.blend(x, y, color, cover)

    def png(self, path):
        rows = bytearray()
        for y in range(self.h):
            rows.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                rows += bytes(max(0, min(255, round(v * 255))) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        head = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)  # 8-bit RGBA
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)


def arc(cx, cy, rx, ry, a0, a1, steps=40):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


# Letters as polylines in a box 1 unit high and `w` units wide (y down).
def glyph(ch):
    if ch == "T":
        return 0.8, [[(0, 0), (0.8, 0)], [(0.4, 0), (0.4, 1)]]
    if ch == "A":
        return 0.86, [[(0, 1), (0.43, 0), (0.86, 1)], [(0.17, 0.64), (0.69, 0.64)]]
    if ch == "R":
        bowl = [(0, 0), (0.5, 0)] + arc(0.5, 0.25, 0.25, 0.25, -90, 90, 20) + [(0.5, 0.5), (0, 0.5)]
        return 0.78, [[(0, 1)] + bowl, [(0.42, 0.5), (0.78, 1)]]
    if ch == "N":
        return 0.78, [[(0, 1), (0, 0), (0.78, 1), (0.78, 0)]]
    if ch == "W":
        return 1.16, [[(0, 0), (0.27, 1), (0.58, 0.3), (0.89, 1), (1.16, 0)]]
    if ch == "I":
        return 0.0, [[(0, 0), (0, 1)]]
    if ch == "C":
        return 0.8, [arc(0.5, 0.5, 0.5, 0.5, 45, 315, 48)]
    if ch == "K":
        return 0.76, [[(0, 0), (0, 1)], [(0.76, 0), (0, 0.62)], [(0.26, 0.42), (0.78, 1)]]
    raise ValueError(ch)


def word(canvas, text, x, top, height, gap, stroke, color):
    for ch in text:
        w, lines = glyph(ch)
        for line in lines:
            canvas.polyline([(x + px * height, top + py * height) for px, py in line], stroke, color)
        x += w * height + gap
    return x


def signal(canvas, cx, cy, scale, color, dot):
    """The mark: a device (dot) sending three rings of waves to the upper right."""
    canvas.disc(cx, cy, 11 * scale, dot)
    for i, r in enumerate((28, 46, 64)):
        canvas.polyline(arc(cx, cy, r * scale, r * scale, -90 + 8, 0 - 8, 30), (9 - i) * scale, color)


def logo(path):
    c = Canvas(980, 131)
    signal(c, 30, 106, 1.2, ACCENT, GOOD)
    word(c, "TARNWICK", 150, 24, 84, 34, 13, ACCENT)
    c.png(path)


# The mark on its tile, laid out on a 180-unit square.
TILE = (6, 174, 36)              # first and last edge, corner radius
MARK = (50, 132, 1.45)           # centre of the dot, scale of the waves
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def favicon(path, size=180):
    k = size / 180
    lo, hi, rad = TILE
    cx, cy, scale = MARK
    c = Canvas(size, size)
    c.rounded_rect(lo * k, lo * k, hi * k, hi * k, rad * k, SURFACE + (255,))
    signal(c, cx * k, cy * k, scale * k, ACCENT, GOOD)
    c.png(path)


def hexcolor(rgb):
    return "#%02x%02x%02x" % rgb


def svg_icon(path):
    """The favicon's shapes as vector strokes: the tile, the dot and three arcs."""
    lo, hi, rad = TILE
    cx, cy, scale = MARK
    parts = ['<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
             % (lo, lo, hi - lo, hi - lo, rad, hexcolor(SURFACE)),
             '<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (cx, cy, round(11 * scale, 3), hexcolor(GOOD))]
    for i, r in enumerate((28, 46, 64)):
        (x0, y0), (x1, y1) = [(cx + r * scale * math.cos(math.radians(a)), cy + r * scale * math.sin(math.radians(a)))
                              for a in (-90 + 8, 0 - 8)]
        parts.append('<path d="M%.2f %.2fA%g %g 0 0 1 %.2f %.2f" fill="none" stroke="%s" stroke-width="%g" '
                     'stroke-linecap="round"/>' % (x0, y0, r * scale, r * scale, x1, y1, hexcolor(ACCENT),
                                                   round((9 - i) * scale, 3)))
    text = ('<svg xmlns="http://www.w3.org/2000/svg" width="180" height="180" viewBox="0 0 180 180">\n'
            + "".join("  %s\n" % p for p in parts) + "</svg>\n")
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    web = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")
    logo(os.path.join(web, "logo.png"))
    favicon(os.path.join(web, "favicon.png"))
    icons = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons")
    os.makedirs(icons, exist_ok=True)
    for size in ICON_SIZES:
        favicon(os.path.join(icons, "vantiro-%d.png" % size), size)
    svg_icon(os.path.join(icons, "vantiro.svg"))
