#!/usr/bin/env python3
"""Writes the tiny Photoshop fixtures of tests/fixtures: composites in the
modes and depths no peer here writes (Lab, duotone, multichannel, 32-bit
float), raw and PackBits-compressed, and hostile files named after what they
attack. Run from the repository root."""
import struct

OUT = "tests/fixtures/"
LAB, DUOTONE, MULTICHANNEL, GRAY, RGB = 9, 8, 7, 1, 3


def packbits(row):
    """PackBits: runs of 3 to 128 equal bytes, literals of up to 128."""
    out, i, n = bytearray(), 0, len(row)
    while i < n:
        run = 1
        while i + run < n and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += bytes([257 - run, row[i]])
            i += run
            continue
        j = i
        while j < n and j - i < 128:
            if j + 2 < n and row[j] == row[j + 1] == row[j + 2]:
                break
            j += 1
        out += bytes([j - i - 1]) + bytes(row[i:j])
        i = j
    return bytes(out)


def sample(depth, v):
    if depth == 8:
        return struct.pack(">B", v)
    if depth == 16:
        return struct.pack(">H", v)
    return struct.pack(">f", v)


def psd(width, height, mode, depth, planes, rle=False, mode_data=b"", channels=None):
    """planes: one list of rows per channel, each row a list of samples."""
    n = len(planes) if channels is None else channels
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, n, height, width, depth, mode)
    out += struct.pack(">I", len(mode_data)) + mode_data
    out += struct.pack(">I", 0)  # no image resources
    out += struct.pack(">I", 0)  # no layers
    rows = [b"".join(sample(depth, v) for v in row) for plane in planes for row in plane]
    if rle:
        packed = [packbits(r) for r in rows]
        out += struct.pack(">H", 1)
        out += b"".join(struct.pack(">H", len(p)) for p in packed) + b"".join(packed)
    else:
        out += struct.pack(">H", 0) + b"".join(rows)
    return out


def write(name, blob):
    with open(OUT + name, "wb") as f:
        f.write(blob)


W, H = 8, 3


def plane(f):
    return [[f(x, y) for x in range(W)] for y in range(H)]


# Lab: L over the range, a and b sweeping both signs (some colours fall
# outside sRGB); a run of equal pixels so that PackBits has runs to code.
lab8 = [plane(lambda x, y: 20 + 30 * x + 5 * y if x < 7 else 200),
        plane(lambda x, y: (40 + 29 * x + 50 * y) % 256 if x < 7 else 128),
        plane(lambda x, y: (230 - 27 * x + 40 * y) % 256 if x < 7 else 128)]
write("psd-lab-8bit.psd", psd(W, H, LAB, 8, lab8))
lab16 = [[[v * 257 + 3 * c for v in row] for row in p] for c, p in enumerate(lab8)]
lab16.append(plane(lambda x, y: 65535))  # an alpha channel, not used
write("psd-lab-16bit-rle.psd", psd(W, H, LAB, 16, lab16, rle=True))

# Duotone: one grey channel; the colour mode data describes the inks.
duo = [plane(lambda x, y: (x * 37 + y * 71) % 256)]
write("psd-duotone.psd", psd(W, H, DUOTONE, 8, duo, rle=True, mode_data=bytes(range(32))))

# Multichannel: two channels show the first as grey, four the first three
# as RGB.
write("psd-multichannel-2.psd",
      psd(W, H, MULTICHANNEL, 8, [plane(lambda x, y: 30 * x + y), plane(lambda x, y: 7)]))
mc = [plane(lambda x, y, c=c: (x * 31 + y * 17 + c * 60) % 256) for c in range(4)]
write("psd-multichannel-4-rle.psd", psd(W, H, MULTICHANNEL, 8, mc, rle=True))

# 32-bit float RGB: levels between the 8-bit steps, and values outside 0..1
# that clamp.
fl = [plane(lambda x, y, c=c: (x * 0.13 + y * 0.21 + c * 0.3) % 1.0) for c in range(3)]
fl[0][0][0], fl[1][0][0], fl[2][0][0] = -0.25, 1.75, 0.5
write("psd-rgb-float.psd", psd(W, H, RGB, 32, fl))
write("psd-gray-float-rle.psd",
      psd(W, H, GRAY, 32, [plane(lambda x, y: x / 7.0 if y != 1 else 0.5)], rle=True))

# Hostile: 30000 x 30000 float pixels claimed by a few bytes.
write("psd-float-huge-dimensions.psd",
      psd(30000, 30000, RGB, 32, [[[0.5] * 4]] * 3))
# 56 multichannel channels of 30000 rows: a count table of 3.4 MB that the
# file does not hold.
head = b"8BPS" + struct.pack(">H6xHIIHH", 1, 56, 30000, 4, 8, MULTICHANNEL)
write("psd-multichannel-counts-past-end.psd", head + bytes(12) + struct.pack(">H", 1) + bytes(40))
# Lab rows cut short: the reader fails after allocating a 4 x 2 image.
write("psd-lab-rows-short.psd", psd(4, 2, LAB, 16, [[[100] * 4] * 2] * 3)[:-20])
# Duotone ink data said to run past the end of the file.
blob = bytearray(psd(4, 2, DUOTONE, 8, [[[9] * 4] * 2], mode_data=bytes(8)))
blob[26:30] = struct.pack(">I", 0x7FFFFFF0)
write("psd-duotone-mode-data-past-end.psd", bytes(blob))
