#!/usr/bin/env python3
"""Writes fuzz seeds for EXIF thumbnails: APP1 blocks whose 1st directory
holds a JPEG thumbnail (whole, or hostile: a length or offset past the block,
a frame far larger than its data, garbage) into fuzz/corpus/exif, and a
JPEG carrying the whole one into fuzz/corpus/jpeg. The JPEGs come from
ImageMagick. Run from the repository root."""
import struct
import subprocess


def im_jpeg(size, gradient, quality):
    return subprocess.run(["convert-im6.q16", "-size", size, "gradient:" + gradient,
                           "-quality", str(quality), "jpeg:-"],
                          check=True, capture_output=True).stdout


def block(jpeg, at=None, length=None):
    """"Exif" 0 0, a little-endian TIFF header, a 0th directory with a make
    and orientation 6, and a 1st directory pointing at the thumbnail."""
    ifd0 = 8
    ifd1 = ifd0 + 2 + 2 * 12 + 4
    data = ifd1 + 2 + 2 * 12 + 4
    out = b"Exif\0\0II*\0" + struct.pack("<I", ifd0)
    out += struct.pack("<H", 2)
    out += struct.pack("<HHI4s", 271, 2, 4, b"Make")
    out += struct.pack("<HHIHH", 274, 3, 1, 6, 0)
    out += struct.pack("<I", ifd1)
    out += struct.pack("<H", 2)
    out += struct.pack("<HHII", 513, 4, 1, data if at is None else at)
    out += struct.pack("<HHII", 514, 4, 1, len(jpeg) if length is None else length)
    out += struct.pack("<I", 0)
    return out + jpeg


def huge_frame(jpeg, w, h):
    """The JPEG with its frame header claiming w x h pixels."""
    b = bytearray(jpeg)
    i = 2
    while b[i + 1] not in (0xC0, 0xC1, 0xC2):
        i += 2 + struct.unpack(">H", b[i + 2:i + 4])[0]
    b[i + 5:i + 9] = struct.pack(">HH", h, w)
    return bytes(b)


def write(path, blob):
    with open(path, "wb") as f:
        f.write(blob)


thumb = im_jpeg("40x30", "red-blue", 80)
write("fuzz/corpus/exif/thumbnail-jpeg.bin", block(thumb))
write("fuzz/corpus/exif/thumbnail-length-past-end.bin", block(thumb, length=0x7FFFFFF0))
write("fuzz/corpus/exif/thumbnail-offset-past-end.bin", block(thumb, at=0xFFFFFF00))
write("fuzz/corpus/exif/thumbnail-huge-frame.bin", block(huge_frame(thumb, 65000, 65000)))
write("fuzz/corpus/exif/thumbnail-frame-beyond-data.bin", block(huge_frame(thumb, 2048, 2048)))
write("fuzz/corpus/exif/thumbnail-garbage.bin", block(bytes(range(256)) * 2))

main = im_jpeg("64x48", "gold-teal", 85)
app1 = block(thumb)
write("fuzz/corpus/jpeg/exif-thumbnail.jpg",
      main[:2] + b"\xFF\xE1" + struct.pack(">H", len(app1) + 2) + app1 + main[2:])
