"""Writes the two files the repeated-rings benchmark renders.

  repeated_rings.py pbf OUT.osm.pbf [MEMBERS]
      an OSM PBF of one closed way and one multipolygon relation that names
      it MEMBERS times (default 200,000): about a kilobyte, zlib-compressed.
  repeated_rings.py project TEMPLATE.ovra OUT.ovra [RINGS] [STEP]
      the project TEMPLATE (saved by the program from the PBF above) with its
      one polygon made of RINGS copies (default 60,000) of its ring; STEP
      (degrees, default 0) moves each copy by that much times its number, so
      a STEP above 0 gives distinct rings that lie over one another.
"""
import json
import struct
import sys
import zlib


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def key(field, wire):
    return varint((field << 3) | wire)


def number(field, v):
    return key(field, 0) + varint(v)


def data(field, b):
    return key(field, 2) + varint(len(b)) + b


def packed(field, values):
    return data(field, b"".join(varint(v) for v in values))


def delta(field, values):
    out, last = [], 0
    for v in values:
        d = v - last
        out.append((d << 1) ^ (d >> 63))
        last = v
    return packed(field, out)


def framed(kind, payload):
    blob = number(2, len(payload)) + data(3, zlib.compress(payload, 9))
    header = data(1, kind) + number(3, len(blob))
    return struct.pack(">I", len(header)) + header + blob


def pbf(path, members):
    strings = [b"", b"type", b"multipolygon", b"landuse", b"grass", b"outer"]
    table = b"".join(data(1, s) for s in strings)
    nodes = delta(1, [1, 2, 3, 4]) + delta(8, [500000000, 500000000, 500100000, 500100000]) + \
        delta(9, [100000000, 100100000, 100100000, 100000000])
    way = number(1, 10) + delta(8, [1, 2, 3, 4, 1])
    relation = number(1, 1) + packed(2, [1, 3]) + packed(3, [2, 4]) + packed(8, [5] * members) + \
        delta(9, [10] * members) + packed(10, [1] * members)
    block = data(1, table) + data(2, data(2, nodes)) + data(2, data(3, way)) + data(2, data(4, relation))
    header = data(4, b"OsmSchema-V0.6") + data(4, b"DenseNodes")
    with open(path, "wb") as f:
        f.write(framed(b"OSMHeader", header) + framed(b"OSMData", block))


def project(template, path, rings, step):
    doc = json.load(open(template))
    feature = doc["maps"][0]["layers"][0]["dataset"]["features"][0]
    ring = feature["geometry"]["Polygon"][0][0]
    feature["geometry"]["Polygon"] = [[[{"x": c["x"] + i * step, "y": c["y"] + i * step} for c in ring]
                                       for i in range(rings)]]
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))


if __name__ == "__main__":
    if sys.argv[1] == "pbf":
        pbf(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 200000)
    else:
        project(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 60000,
                float(sys.argv[5]) if len(sys.argv) > 5 else 0.0)
