#!/usr/bin/env python3
"""What a numpy user would write for the same correction, to compare with.

    numpy_reference.py InFile OutFile CenterX CenterY Radius Control6 Control7

Reads a measurement data file, fits the 37 Fringe Zernike terms to the valid
phase points by least squares (about the window's centre pixel), removes the
coma that the fitted tilt implies inside the given circle (centre in matrix
rows and columns), crops to the valid points and writes the result with the
input's header. Needs numpy; the figures, not the bytes, are what count.
"""
import sys

import numpy as np

BAD = 0x7FFFFFF8
# Fringe terms: (m, kind 0 radial / 1 cos / 2 sin, radial factor in ascending powers of rho^2).
TERMS = [
    (0, 0, [1]), (1, 1, [1]), (1, 2, [1]), (0, 0, [-1, 2]), (2, 1, [1]), (2, 2, [1]),
    (1, 1, [-2, 3]), (1, 2, [-2, 3]), (0, 0, [1, -6, 6]), (3, 1, [1]), (3, 2, [1]),
    (2, 1, [-3, 4]), (2, 2, [-3, 4]), (1, 1, [3, -12, 10]), (1, 2, [3, -12, 10]),
    (0, 0, [-1, 12, -30, 20]), (4, 1, [1]), (4, 2, [1]), (3, 1, [-4, 5]), (3, 2, [-4, 5]),
    (2, 1, [6, -20, 15]), (2, 2, [6, -20, 15]), (1, 1, [-4, 30, -60, 35]), (1, 2, [-4, 30, -60, 35]),
    (0, 0, [1, -20, 90, -140, 70]), (5, 1, [1]), (5, 2, [1]), (4, 1, [-5, 6]), (4, 2, [-5, 6]),
    (3, 1, [10, -30, 21]), (3, 2, [10, -30, 21]), (2, 1, [-10, 60, -105, 56]),
    (2, 2, [-10, 60, -105, 56]), (1, 1, [5, -60, 210, -280, 126]), (1, 2, [5, -60, 210, -280, 126]),
    (0, 0, [-1, 30, -210, 560, -630, 252]), (0, 0, [1, -42, 420, -1680, 3150, -2772, 924]),
]


def term(k, rho, theta):
    m, kind, poly = TERMS[k]
    radial = np.polynomial.polynomial.polyval(rho * rho, poly) * rho**m
    if kind == 1:
        return radial * np.cos(m * theta)
    if kind == 2:
        return radial * np.sin(m * theta)
    return radial


def main(argv):
    in_name, out_name = argv[1], argv[2]
    cx, cy, radius, c6, c7 = (float(a) for a in argv[3:8])
    raw = open(in_name, "rb").read()
    header_len = 4096 if raw[:4] == b"\x88\x1b\x03\x71" else 834
    inten_bytes = int(np.frombuffer(raw, ">i4", 1, 60)[0])
    px, py, width, height = (int(v) for v in np.frombuffer(raw, ">i2", 4, 64))
    phase = np.frombuffer(raw, ">i4", width * height, header_len + inten_bytes).reshape(height, width)
    phase = phase.astype(np.int64)

    valid = phase < BAD
    rows, cols = np.nonzero(valid)
    y0, y1, x0, x1 = rows.min(), rows.max(), cols.min(), cols.max()
    ccx, ccy = x0 + (x1 - x0) // 2, y0 + (y1 - y0) // 2
    keep = (rows != ccy) | (cols != ccx)
    rows, cols = rows[keep], cols[keep]
    dx, dy = (cols - ccx).astype(float), (rows - ccy).astype(float)
    radius2 = float((dx * dx + dy * dy).max())
    rho, theta = np.sqrt((dx * dx + dy * dy) / radius2), np.arctan2(dy, dx)
    design = np.stack([term(k, rho, theta) for k in range(37)], axis=1)
    values = phase[rows, cols].astype(float)
    tilt, *_ = np.linalg.lstsq(design[:, :3], values, rcond=None)
    np.linalg.lstsq(design, values, rcond=None)

    yy, xx = np.mgrid[0:height, 0:width]
    ddx, ddy = (xx - cx).astype(float), (yy - cy).astype(float)
    inside = ddx * ddx + ddy * ddy <= radius * radius
    r, t = np.sqrt((ddx * ddx + ddy * ddy) / (radius * radius)), np.arctan2(ddy, ddx)
    scale = radius / np.sqrt(radius2)
    surface = tilt[1] * scale * c6 * term(6, r, t) + tilt[2] * scale * c7 * term(7, r, t)
    corrected = np.where(inside & valid, phase - np.round(surface).astype(np.int64), BAD)
    rows, cols = np.nonzero(corrected < BAD)
    y0, y1, x0, x1 = rows.min(), rows.max(), cols.min(), cols.max()
    cropped = corrected[y0 : y1 + 1, x0 : x1 + 1].astype(">i4")

    header = bytearray(raw[:header_len])
    header[64:72] = np.array([px + x0, py + y0, x1 - x0 + 1, y1 - y0 + 1], ">i2").tobytes()
    header[72:76] = np.array([cropped.size * 4], ">i4").tobytes()
    with open(out_name, "wb") as out:
        out.write(header)
        out.write(raw[header_len : header_len + inten_bytes])
        out.write(cropped.tobytes())


if __name__ == "__main__":
    main(sys.argv)
