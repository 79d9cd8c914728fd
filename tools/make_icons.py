#!/usr/bin/env python3
"""Draws the program's icon (a compass ring over a dark rounded square) into config/icons.

Run once when the icon changes; the PNG, ICO and ICNS files it writes are committed."""
import math
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "config" / "icons"


def draw(size):
    ss = 4
    n = size * ss
    bg = (20, 26, 34)
    amber = (224, 160, 64)
    pale = (236, 226, 204)
    acc = [[0, 0, 0, 0] for _ in range(size * size)]
    r_corner = 0.22 * n
    c = n / 2
    for y in range(n):
        for x in range(n):
            px, py = x + 0.5, y + 0.5
            # rounded square
            dx = max(r_corner - px, px - (n - r_corner), 0)
            dy = max(r_corner - py, py - (n - r_corner), 0)
            if dx * dx + dy * dy > r_corner * r_corner:
                continue
            col = bg
            d = math.hypot(px - c, py - c)
            if 0.30 * n <= d <= 0.37 * n:
                col = amber
            # compass needle: a diamond pointing north (pale) and south (amber)
            ax, ay = abs(px - c), py - c
            w = 0.09 * n
            h = 0.27 * n
            if ax / w + abs(ay) / h <= 1:
                col = pale if ay < 0 else amber
            if d <= 0.035 * n:
                col = bg
            i = (y // ss) * size + (x // ss)
            a = acc[i]
            a[0] += col[0]
            a[1] += col[1]
            a[2] += col[2]
            a[3] += 255
    k = ss * ss
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            a = acc[y * size + x]
            cov = a[3] / 255
            if cov:
                row += bytes([round(a[0] / cov), round(a[1] / cov), round(a[2] / cov), round(a[3] / k)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        s = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def icns(images):
    body = b""
    for kind, blob in images:
        body += kind + struct.pack(">I", len(blob) + 8) + blob
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    imgs = {s: draw(s) for s in (16, 24, 32, 48, 64, 128, 256)}
    (OUT / "32x32.png").write_bytes(imgs[32])
    (OUT / "128x128.png").write_bytes(imgs[128])
    (OUT / "128x128@2x.png").write_bytes(imgs[256])
    (OUT / "icon.ico").write_bytes(ico([(s, imgs[s]) for s in (16, 24, 32, 48, 64, 128, 256)]))
    (OUT / "icon.icns").write_bytes(icns([(b"ic07", imgs[128]), (b"ic08", imgs[256])]))


if __name__ == "__main__":
    main()
