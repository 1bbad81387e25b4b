#!/usr/bin/env python3
"""Draws the program's icon: an orange ball with its seams, for the exe and the .deb.

usage: make_icon.py --ico FILE          the Windows icon (16 to 256 px)
       make_icon.py --ico-off FILE      the notification-area icon while the tool is off:
                                        the same ball greyed, crossed by a red bar (16 to 48 px)
       make_icon.py --hicolor DIR       DIR/<n>x<n>/apps/hoopwright.png for the same sizes
       make_icon.py --window-icon FILE  C++ arrays of the 16, 32 and 48 px pictures (RGBA,
                                        rows top first) for the Linux window's icon, and of
                                        the "off" pictures for its notification-area item

Every size is drawn from the same shapes (no scaled bitmaps), 4 x 4 samples a
pixel. The output depends on nothing but this file: same bytes every run.
The committed src/app/windows/hoopwright.ico and hoopwright_off.ico are this
script's --ico and --ico-off output (./dev test dist checks that they agree).
"""
import argparse
import math
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per pixel side

BALL_RADIUS = 0.92
SEAM_WIDTH = 0.075
ORANGE = (232, 112, 28)
SEAM = (48, 24, 12)


def shade(x, y):
    """Ball colour at (x, y) inside the ball, lit from the upper left."""
    z = math.sqrt(max(0.0, BALL_RADIUS * BALL_RADIUS - x * x - y * y)) / BALL_RADIUS
    nx, ny = x / BALL_RADIUS, y / BALL_RADIUS
    light = max(0.0, -0.45 * nx - 0.55 * ny + 0.70 * z)
    k = 0.55 + 0.55 * light
    return tuple(min(255.0, c * k) for c in ORANGE)


def on_seam(x, y, seam_width):
    half = seam_width / 2
    if abs(x) < half or abs(y) < half:
        return True
    # The two curved seams: arcs of circles centred left and right of the ball.
    for cx in (-1.45, 1.45):
        if abs(math.hypot(x - cx, y) - 1.02) < half:
            return True
    # The rim.
    return abs(math.hypot(x, y) - (BALL_RADIUS - half)) < half


OFF_SIZES = (16, 20, 24, 32, 40, 48)
CROSS = (200, 30, 30)
CROSS_WIDTH = 0.22


def grey(rgb):
    """The ball's colour without its hue, lighter: the tool at rest."""
    luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
    v = 70.0 + 0.75 * luma
    return (v, v, v)


def sample_off(x, y, seam_width):
    """The "off" picture: the ball greyed, a red bar from upper left to lower right on top."""
    if abs(x - y) / math.sqrt(2) < CROSS_WIDTH / 2 and max(abs(x), abs(y)) < 0.86:
        return (*CROSS, 255.0)
    r, g, b, a = sample(x, y, seam_width)
    return (*grey((r, g, b)), a)


def sample(x, y, seam_width):
    """RGBA (floats) of one sample point in [-1, 1]^2 (y down)."""
    if math.hypot(x, y) > BALL_RADIUS:
        return (0.0, 0.0, 0.0, 0.0)
    if on_seam(x, y, seam_width):
        return (*SEAM, 255.0)
    return (*shade(x, y), 255.0)


def render(size, sample=sample):
    """Rows of (r, g, b, a) bytes, top row first, straight (not premultiplied) alpha."""
    # Seams never thinner than about one pixel.
    seam_width = max(SEAM_WIDTH, 2.2 / size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = ((px + (sx + 0.5) / SAMPLES) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / SAMPLES) / size) * 2 - 1
                    r, g, b, a = sample(x, y, seam_width)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha <= 0:
                row += bytes(4)
            else:
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(alpha)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(size, rows):
    """A 32-bit icon bitmap: header (double height), BGRA rows bottom-up, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(row[i + c] for i in range(0, len(row), 4) for c in (2, 1, 0, 3)) for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for px in range(size):
            if row[px * 4 + 3] == 0:
                bits[px // 8] |= 0x80 >> (px % 8)
        mask += bytes(bits)
    return header + pixels + mask


def ico(images):
    """images: (size, bytes) pairs; 256 px as PNG, the rest as bitmaps."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


WINDOW_ICON_SIZES = (16, 32, 48)


def window_icon_source(drawn):
    """A C++ include: one array per size and a table of them (size, pixels)."""
    out = ["// Made by packaging/make_icon.py --window-icon at build time: do not edit.",
           "// The window icon's pictures, RGBA, rows top first."]
    for s in WINDOW_ICON_SIZES:
        data = b"".join(drawn[s])
        out.append("constexpr unsigned char window_icon_%d[] = {" % s)
        for i in range(0, len(data), 32):
            out.append("    " + ",".join(str(b) for b in data[i:i + 32]) + ",")
        out.append("};")
    # The notification-area item's picture while the tool is off.
    for s in WINDOW_ICON_SIZES:
        data = b"".join(render(s, sample_off))
        out.append("constexpr unsigned char window_icon_off_%d[] = {" % s)
        for i in range(0, len(data), 32):
            out.append("    " + ",".join(str(b) for b in data[i:i + 32]) + ",")
        out.append("};")
    out.append("struct WindowIconPicture { int size; const unsigned char* rgba; };")
    out.append("constexpr WindowIconPicture window_icon_pictures[] = {")
    out += ["    {%d, window_icon_%d}," % (s, s) for s in WINDOW_ICON_SIZES]
    out.append("};")
    out.append("constexpr WindowIconPicture window_icon_off_pictures[] = {")
    out += ["    {%d, window_icon_off_%d}," % (s, s) for s in WINDOW_ICON_SIZES]
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ico")
    parser.add_argument("--ico-off")
    parser.add_argument("--hicolor")
    parser.add_argument("--window-icon")
    args = parser.parse_args()
    if not args.ico and not args.ico_off and not args.hicolor and not args.window_icon:
        parser.error("give --ico FILE, --ico-off FILE, --hicolor DIR and/or --window-icon FILE")
    if args.ico_off:
        with open(args.ico_off, "wb") as f:
            f.write(ico([(s, dib(s, render(s, sample_off))) for s in OFF_SIZES]))
        if not args.ico and not args.hicolor and not args.window_icon:
            return
    needed = set(SIZES) if args.ico or args.hicolor else set(WINDOW_ICON_SIZES)
    drawn = {size: render(size) for size in sorted(needed)}
    if args.ico:
        images = [(s, png(s, drawn[s]) if s == 256 else dib(s, drawn[s])) for s in SIZES]
        with open(args.ico, "wb") as f:
            f.write(ico(images))
    if args.hicolor:
        for s in SIZES:
            folder = os.path.join(args.hicolor, "%dx%d" % (s, s), "apps")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "hoopwright.png"), "wb") as f:
                f.write(png(s, drawn[s]))
    if args.window_icon:
        with open(args.window_icon, "w") as f:
            f.write(window_icon_source(drawn))


if __name__ == "__main__":
    main()
