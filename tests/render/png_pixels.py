# Decodes an 8-bit RGBA non-interlaced PNG with Python's zlib alone (every
# chunk's CRC and the stream's Adler-32 checked, all five row filters undone)
# and writes its pixels as raw R, G, B, A bytes, rows from the top.
# Usage: png_pixels.py in.png out.rgba
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG")
    pos, idat, header, ended = 8, [], None, False
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length : pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            sys.exit("bad CRC in " + kind.decode("latin-1"))
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            ended = True
            break
    if not ended or pos != len(data):
        sys.exit("no IEND at the end")
    width, height, depth, colour, method, filt, interlace = header
    if (depth, colour, method, filt, interlace) != (8, 6, 0, 0, 0):
        sys.exit("not 8-bit RGBA non-interlaced")
    raw = zlib.decompress(b"".join(idat))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        sys.exit("wrong amount of pixel data")
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride if kind != 0 else 0):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            elif kind == 4:
                e = a + b - c
                pa, pb, pc = abs(e - a), abs(e - b), abs(e - c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                sys.exit("unknown filter")
            line[i] = (line[i] + p) & 0xFF
        out += line
        prev = line
    open(sys.argv[2], "wb").write(out)


main()
