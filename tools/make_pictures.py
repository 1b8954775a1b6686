#!/usr/bin/env python3
"""Writes the window's pictures as raw RGBA (8 bits per channel, straight alpha, rows top to bottom):
assets/icon.rgba (128 x 128) and assets/logo.rgba (160 x 160). Run from anywhere; no dependencies.

The mark is a blue disc carrying a white ring with a tail (a "Q"). The logo adds a halo of constant
half alpha around the disc: the window tests read it back to check that the logo is blended as
straight alpha (a doubled alpha would show a darker halo)."""

import math
import os

DISC_TOP = (64, 132, 240)
DISC_BOTTOM = (24, 76, 184)
MARK = (255, 255, 255)
HALO = (120, 180, 255)
HALO_ALPHA = 0.5
SUPERSAMPLE = 4


def coverage(inside, x, y):
    """Fraction of the pixel (x, y) for which inside(px, py) holds, sampled on a regular grid."""
    hits = 0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            if inside(x + (sx + 0.5) / SUPERSAMPLE, y + (sy + 0.5) / SUPERSAMPLE):
                hits += 1
    return hits / (SUPERSAMPLE * SUPERSAMPLE)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def picture(size, disc_radius, halo_radius):
    c = size / 2
    ring_radius = disc_radius * 0.52
    ring_half_width = disc_radius * 0.09
    tail = (c + disc_radius * 0.18, c + disc_radius * 0.18, c + disc_radius * 0.62, c + disc_radius * 0.62)

    def in_disc(px, py):
        return math.hypot(px - c, py - c) <= disc_radius

    def in_halo(px, py):
        return disc_radius < math.hypot(px - c, py - c) <= halo_radius

    def in_mark(px, py):
        ring = abs(math.hypot(px - c, py - c) - ring_radius) <= ring_half_width
        return ring or segment_distance(px, py, *tail) <= ring_half_width

    out = bytearray()
    for y in range(size):
        t = y / (size - 1)
        disc_colour = [DISC_TOP[i] + (DISC_BOTTOM[i] - DISC_TOP[i]) * t for i in range(3)]
        for x in range(size):
            disc = coverage(in_disc, x, y)
            halo = coverage(in_halo, x, y) if halo_radius > disc_radius else 0.0
            mark = coverage(in_mark, x, y) if disc > 0 else 0.0
            # Straight alpha: the colour is the colour of the covered part, the alpha its opacity.
            colour = [disc_colour[i] * (1 - mark) + MARK[i] * mark for i in range(3)]
            alpha = disc + halo * HALO_ALPHA
            if disc == 0 and halo > 0:
                colour = list(HALO)
            elif disc > 0 and halo > 0:
                weight = disc / alpha
                colour = [colour[i] * weight + HALO[i] * (1 - weight) for i in range(3)]
            if alpha == 0:
                colour = [0, 0, 0]
            out += bytes(round(v) for v in colour) + bytes([round(min(alpha, 1.0) * 255)])
    return bytes(out)


def main():
    assets = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
    with open(os.path.join(assets, "icon.rgba"), "wb") as f:
        f.write(picture(128, 62, 62))
    with open(os.path.join(assets, "logo.rgba"), "wb") as f:
        f.write(picture(160, 70, 78))


if __name__ == "__main__":
    main()
