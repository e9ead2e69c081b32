#!/usr/bin/env python3
"""Draws the back-end's pictures (charger models, chart buttons, USB state,
new-firmware badge, hide button, logo, window icons) into PNG files next to
this script. Plain Python: a small supersampled rasteriser and a 5x7 font.

Run it again after changing a drawing; the PNGs are committed.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # supersampling factor

FONT = {
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'B': ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    'D': ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'H': ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'N': ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'P': ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    'Y': ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    '4': ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    '5': ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    '8': ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    '-': ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    '?': ["01110", "10001", "00001", "00110", "00100", "00000", "00100"],
    '!': ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    ' ': ["00000"] * 7,
}


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.W, self.H = w * SS, h * SS
        self.px = [list(bg) for _ in range(self.W * self.H)]

    def _blend(self, x, y, c):
        if 0 <= x < self.W and 0 <= y < self.H:
            p = self.px[y * self.W + x]
            a = c[3] / 255.0 if len(c) > 3 else 1.0
            for i in range(3):
                p[i] = p[i] * (1 - a) + c[i] * a
            p[3] = max(p[3], a * 255)

    def shape(self, inside, box, c):
        x0, y0, x1, y1 = [int(v * SS) for v in box]
        for y in range(max(0, y0), min(self.H, y1 + 1)):
            for x in range(max(0, x0), min(self.W, x1 + 1)):
                if inside((x + 0.5) / SS, (y + 0.5) / SS):
                    self._blend(x, y, c)

    def rect(self, x, y, w, h, c):
        self.shape(lambda px, py: x <= px < x + w and y <= py < y + h, (x, y, x + w, y + h), c)

    def rrect(self, x, y, w, h, r, c):
        def inside(px, py):
            if not (x <= px < x + w and y <= py < y + h):
                return False
            cx = min(max(px, x + r), x + w - r)
            cy = min(max(py, y + r), y + h - r)
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
        self.shape(inside, (x, y, x + w, y + h), c)

    def ellipse(self, cx, cy, rx, ry, c):
        self.shape(lambda px, py: ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1,
                   (cx - rx, cy - ry, cx + rx, cy + ry), c)

    def polygon(self, pts, c):
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]

        def inside(px, py):
            n, odd = len(pts), False
            j = n - 1
            for i in range(n):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    odd = not odd
                j = i
            return odd
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), c)

    def line(self, x0, y0, x1, y1, width, c):
        dx, dy = x1 - x0, y1 - y0
        n = (dx * dx + dy * dy) ** 0.5 or 1
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.polygon([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)], c)

    def text(self, s, x, y, scale, c):
        for ch in s:
            g = FONT[ch]
            for row, bits in enumerate(g):
                for col, b in enumerate(bits):
                    if b == '1':
                        self.rect(x + col * scale, y + row * scale, scale, scale, c)
            x += 6 * scale

    def save(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                acc = [0.0] * 4
                for sy in range(SS):
                    for sx in range(SS):
                        p = self.px[(y * SS + sy) * self.W + x * SS + sx]
                        a = p[3] / 255.0
                        for i in range(3):
                            acc[i] += p[i] * a
                        acc[3] += a
                n = SS * SS
                a = acc[3] / n
                rgb = [int(round(acc[i] / acc[3])) if acc[3] > 0 else 0 for i in range(3)]
                raw.extend(bytes(rgb + [int(round(a * 255))]))

        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)


def text_width(s, scale):
    return len(s) * 6 * scale - scale


def charger(name, label, bays, body, front):
    """A charger seen from the front: a housing, a display, battery bays."""
    c = Canvas(120, 92)
    c.rrect(2, 6, 116, 84, 8, (40, 40, 48, 90))        # shadow
    c.rrect(0, 2, 114, 84, 8, body)
    c.rrect(4, 6, 106, 22, 4, front)
    c.rrect(8, 10, 34, 14, 2, (20, 60, 40))            # display
    c.rect(11, 16, 20, 2, (90, 230, 140))
    scale = 2 if text_width(label, 2) <= 62 else 1
    c.text(label, 108 - text_width(label, scale), 17 - 3.5 * scale, scale, (240, 240, 240))
    if bays:
        per_row = min(bays, 4)
        rows = (bays + per_row - 1) // per_row
        bw = (102 - (per_row - 1) * 4) / per_row
        bh = 48 / rows - (4 if rows > 1 else 0)
        for i in range(bays):
            r, k = divmod(i, per_row)
            x = 6 + k * (bw + 4)
            y = 32 + r * (bh + 4)
            c.rrect(x, y, bw, bh, 3, (30, 30, 34))
            c.rect(x + 3, y + bh - 6, bw - 6, 2, (70, 70, 78))
            c.ellipse(x + bw - 5, y + 5, 2, 2, (80, 220, 90))
    else:
        c.text("?", 48, 38, 5, (235, 235, 235))
    c.save(name + ".png")


def chart_button(name, pressed):
    c = Canvas(35, 23)
    face = (178, 178, 178) if pressed else (214, 214, 214)
    c.rect(0, 0, 35, 23, (90, 90, 90) if not pressed else (250, 250, 250))
    c.rect(0, 0, 34, 22, (250, 250, 250) if not pressed else (90, 90, 90))
    c.rect(1, 1, 33, 21, face)
    o = 1 if pressed else 0
    c.rect(5 + o, 4 + o, 25, 15, (255, 255, 255))
    c.line(6 + o, 16 + o, 6 + o, 5 + o, 1, (60, 60, 60))
    c.line(6 + o, 16 + o, 29 + o, 16 + o, 1, (60, 60, 60))
    pts = [(7, 14), (12, 11), (16, 12), (21, 7), (28, 6)]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        c.line(x0 + o, y0 + o, x1 + o, y1 + o, 1.6, (200, 30, 30))
    c.save(name + ".png")


def usb(name, ok):
    c = Canvas(30, 18)
    col = (30, 150, 60) if ok else (170, 40, 40)
    c.rrect(1, 5, 10, 8, 1.5, (120, 120, 120))
    c.rect(11, 7, 3, 4, (120, 120, 120))
    c.line(14, 9, 22, 9, 2, (60, 60, 60))
    c.ellipse(24, 9, 5, 5, col)
    if ok:
        c.line(21.5, 9, 23.5, 11.5, 1.5, (255, 255, 255))
        c.line(23.5, 11.5, 27, 6.5, 1.5, (255, 255, 255))
    else:
        c.line(21.5, 6.5, 26.5, 11.5, 1.5, (255, 255, 255))
        c.line(26.5, 6.5, 21.5, 11.5, 1.5, (255, 255, 255))
    c.save(name + ".png")


def exclamation():
    c = Canvas(26, 26)
    c.polygon([(13, 1), (25, 24), (1, 24)], (150, 90, 0))
    c.polygon([(13, 3.5), (23, 23), (3, 23)], (255, 205, 40))
    c.rrect(11.5, 8, 3, 9, 1.4, (40, 30, 0))
    c.ellipse(13, 20, 1.7, 1.7, (40, 30, 0))
    c.save("exclamation.png")


def hide_button():
    c = Canvas(34, 33)
    c.ellipse(17, 16.5, 15, 15, (20, 70, 120))
    c.ellipse(17, 16.5, 13, 13, (60, 140, 210))
    c.line(11, 13, 17, 20, 3, (255, 255, 255))
    c.line(17, 20, 23, 13, 3, (255, 255, 255))
    c.save("hide.png")


def logo():
    c = Canvas(100, 57)
    c.rrect(0, 0, 100, 57, 8, (255, 255, 255, 200))
    c.rrect(5, 9, 18, 40, 4, (0, 100, 60))
    c.rect(10, 5, 8, 5, (0, 100, 60))
    for i in range(3):
        c.rect(8, 37 - i * 11, 12, 8, (120, 230, 120))
    c.text("ORVANE", 27, 22, 2, (0, 60, 110))
    c.save("logo.png")


def icon(size):
    c = Canvas(size, size)
    s = size / 16.0
    c.rrect(3 * s, 2 * s, 10 * s, 13 * s, 1.5 * s, (0, 90, 50))
    c.rect(6 * s, 0.8 * s, 4 * s, 1.6 * s, (0, 90, 50))
    c.rect(4.5 * s, 9 * s, 7 * s, 4.5 * s, (110, 230, 110))
    c.polygon([(9 * s, 3 * s), (5.5 * s, 8.5 * s), (8 * s, 8.5 * s), (7 * s, 13 * s),
               (10.5 * s, 7 * s), (8 * s, 7 * s)], (255, 215, 40))
    c.save("icon%d.png" % size)


if __name__ == "__main__":
    grey, dark, blue = (150, 156, 164), (70, 74, 82), (60, 110, 170)
    charger("QXN8D", "QXN8D", 8, grey, dark)
    charger("QXPL5", "QXPL5", 1, (170, 170, 160), dark)
    charger("NOIMG", "", 0, (140, 140, 140), (90, 90, 90))
    charger("QXN4D", "QXN4D", 4, grey, dark)
    charger("QXN8DY-B", "QXN8DY-B", 8, blue, dark)
    charger("QXN8DY-A", "QXN8DY-A", 8, (60, 140, 110), dark)
    charger("QXPL5E", "QXPL5E", 1, (190, 150, 90), dark)
    charger("QHPL5E", "QHPL5E", 1, (170, 90, 90), dark)
    charger("QXN4DM", "QXN4DM", 4, (120, 120, 170), dark)
    chart_button("BCHART01", False)
    chart_button("BCHART02", True)
    usb("USBOK", True)
    usb("USBNOK", False)
    exclamation()
    hide_button()
    logo()
    for n in (16, 32, 48):
        icon(n)
