#!/usr/bin/env python3
"""Packs square PNG images of the mark (packaging/icons/vantiro-<size>.png,
drawn by scripts/make_art.py) into one Windows icon file, with nothing but
the standard library. The Windows build runs it (cmake/windows.cmake) and
puts the icon into the build folder; the program's resources and the
installer take it from there.

Images up to 48 pixels are stored as 32-bit bitmaps with their AND mask
(every Windows version and tool reads those); larger ones as PNG, which
Windows reads since Vista and which keeps the file small. The PNG files must
be 8-bit RGBA, not interlaced, with unfiltered rows, as make_art.py writes
them.

Usage: make_ico.py OUT.ico IMAGE.png...
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
LARGEST_BITMAP = 48


def read_png(path):
    """Returns (width, height, rows of RGBA bytes, the file's bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        sys.exit("%s: not a PNG file" % path)
    pos, header, idat = 8, None, bytearray()
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        sys.exit("%s: no IHDR chunk" % path)
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit("%s: not 8-bit RGBA without interlacing" % path)
    raw = zlib.decompress(bytes(idat))
    stride = width * 4
    rows = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        if len(line) != stride + 1:
            sys.exit("%s: image data cut short" % path)
        # make_art.py writes every row unfiltered (filter type 0).
        if line[0] != 0:
            sys.exit("%s: row %d is filtered (type %d); draw it again with scripts/make_art.py" % (path, y, line[0]))
        rows.append(bytes(line[1:]))
    return width, height, rows, data


def bitmap(width, height, rows):
    """The icon image as a DIB: header, BGRA rows bottom-up, AND mask."""
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = (width + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x in range(width):
            if row[4 * x + 3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    info = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0,
                       len(pixels) + len(mask), 0, 0, 0, 0)
    return info + bytes(pixels) + bytes(mask)


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: make_ico.py OUT.ico IMAGE.png...")
    images = []
    for path in argv[2:]:
        width, height, rows, data = read_png(path)
        if width != height or width > 256:
            sys.exit("%s: %dx%d is not a square of at most 256 pixels" % (path, width, height))
        body = bitmap(width, height, rows) if width <= LARGEST_BITMAP else data
        images.append((width, body))
    images.sort(key=lambda image: image[0])
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in images:
        # 256 is written as 0 in the one-byte width and height.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    for _, body in images:
        out += body
    with open(argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
