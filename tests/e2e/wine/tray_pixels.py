#!/usr/bin/env python3
"""Pixels of the notification-area screenshots of the Wine stage.

usage: tray_pixels.py colours <png>           "ball=N cross=N": the on icon's orange
                                              pixels, the off icon's red bar
       tray_pixels.py changed <before> <after> <out png>
                                              crops <after> to the box where it differs
                                              from <before> (the menu that opened), a
                                              few pixels around; prints the box "x y w h"
"""
import subprocess
import sys


def pixels(path):
    w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", path]).split())
    data = subprocess.check_output(["convert", path, "-depth", "8", "rgb:-"])
    return w, h, data


def colours(path):
    _, _, data = pixels(path)
    ball = cross = 0
    for i in range(0, len(data), 3):
        r, g, b = data[i], data[i + 1], data[i + 2]
        if r > 120 and 55 < g < 150 and 2 * b < g and r - g > 60:
            ball += 1  # the ball's orange (232, 112, 28) as shaded: blue well under green
        elif r > 150 and g < 60 and abs(g - b) < 15:
            cross += 1  # the bar's red (200, 30, 30): green and blue alike
    print("ball=%d cross=%d" % (ball, cross))


def changed(before, after, out):
    w, h, a = pixels(before)
    w2, h2, b = pixels(after)
    if (w, h) != (w2, h2):
        sys.exit("sizes differ")
    xs, ys = [], []
    for i in range(0, len(a), 3):
        if a[i:i + 3] != b[i:i + 3]:
            xs.append((i // 3) % w)
            ys.append((i // 3) // w)
    if not xs:
        sys.exit("nothing changed")
    x0, y0 = max(min(xs) - 4, 0), max(min(ys) - 4, 0)
    x1, y1 = min(max(xs) + 5, w), min(max(ys) + 5, h)
    subprocess.check_call(["convert", after, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0), "+repage", out])
    print(x0, y0, x1 - x0, y1 - y0)


if __name__ == "__main__":
    if sys.argv[1] == "colours":
        colours(sys.argv[2])
    elif sys.argv[1] == "changed":
        changed(*sys.argv[2:5])
    else:
        sys.exit(__doc__)
