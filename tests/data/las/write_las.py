#!/usr/bin/env python3
"""Writes a small LAS file of point format 0 with GeoKey projection records.

Usage: write_las.py OUT SPEC_JSON

SPEC_JSON holds "minor" (2 or 4), "points" ([[x, y, z], ...] in file units),
"keys" ([[key, location, count, value], ...] for the GeoKey directory),
and optionally "doubles" and "ascii" for the DOUBLE and ASCII key values.
"""
import json
import struct
import sys


def vlr(user_id, record_id, payload):
    head = struct.pack("<H16sHH32s", 0, user_id.encode(), record_id, len(payload),
                       b"written by write_las.py")
    return head + payload


def main():
    out, spec = sys.argv[1], json.loads(sys.argv[2])
    minor = spec.get("minor", 2)
    points = spec["points"]
    keys = spec["keys"]
    directory = [1, 1, 0, len(keys)]
    for k in sorted(keys):
        directory += k
    records = [vlr("LASF_Projection", 34735, struct.pack("<%dH" % len(directory), *directory))]
    if spec.get("doubles"):
        d = spec["doubles"]
        records.append(vlr("LASF_Projection", 34736, struct.pack("<%dd" % len(d), *d)))
    if spec.get("ascii"):
        records.append(vlr("LASF_Projection", 34737, spec["ascii"].encode() + b"\0"))
    vlr_bytes = b"".join(records)

    header_size = 375 if minor == 4 else 227
    scale = 0.01
    offset = [min(p[i] for p in points) for i in range(3)]
    lows = [min(p[i] for p in points) for i in range(3)]
    highs = [max(p[i] for p in points) for i in range(3)]
    offset_to_points = header_size + len(vlr_bytes)
    header = bytearray(header_size)
    struct.pack_into("<4s", header, 0, b"LASF")
    struct.pack_into("<BB", header, 24, 1, minor)
    struct.pack_into("<32s32s", header, 26, b"", b"write_las.py")
    struct.pack_into("<HHHIIBHI", header, 90, 1, 2024, header_size, offset_to_points,
                     len(records), 0, 20, len(points))
    struct.pack_into("<3d3d", header, 131, scale, scale, scale, *offset)
    struct.pack_into("<6d", header, 179, highs[0], lows[0], highs[1], lows[1], highs[2],
                     lows[2])
    if minor == 4:
        struct.pack_into("<Q", header, 247, len(points))
    body = bytearray()
    for p in points:
        xyz = [round((p[i] - offset[i]) / scale) for i in range(3)]
        body += struct.pack("<3iHBBbBH", *xyz, 100, 1, 2, 0, 0, 0)
    with open(out, "wb") as f:
        f.write(bytes(header) + vlr_bytes + bytes(body))


if __name__ == "__main__":
    main()
