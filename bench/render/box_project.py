#!/usr/bin/python3
"""Writes a copy of a saved project whose map looks at a box: its camera
centred on (LON, LAT) showing WIDTH_DEG degrees of longitude across PX pixels
(default 1600), and prints the longitude/latitude box of a PX x HEIGHT_PX
(default 900) picture of that view: "west south east north".

    box_project.py SRC.ovra OUT.ovra LON LAT WIDTH_DEG [PX HEIGHT_PX]

The map is in Web Mercator: the camera's centre is in metres and its "res" in
metres per pixel.
"""
import json
import math
import sys

R = 6378137.0


def mercator_y(lat):
    return R * math.log(math.tan(math.pi / 4 + math.radians(lat) / 2))


def latitude(y):
    return math.degrees(2 * math.atan(math.exp(y / R)) - math.pi / 2)


def main():
    if len(sys.argv) not in (6, 8):
        raise SystemExit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    lon, lat, width_deg = (float(v) for v in sys.argv[3:6])
    px, height_px = (int(v) for v in sys.argv[6:8]) if len(sys.argv) == 8 else (1600, 900)
    with open(src) as f:
        saved = json.load(f)
    m = saved["maps"][0]
    if m.get("projection") != "WebMercator":
        raise SystemExit("the project's map is not in Web Mercator")
    cx, cy = math.radians(lon) * R, mercator_y(lat)
    res = math.radians(width_deg) * R / px
    m["camera"] = {"center": {"x": cx, "y": cy}, "res": res, "bearing": 0.0, "pitch": 0.0}
    with open(out, "w") as f:
        json.dump(saved, f)
    half_w, half_h = res * px / 2, res * height_px / 2
    print("%.9f %.9f %.9f %.9f" % (math.degrees((cx - half_w) / R), latitude(cy - half_h),
                                   math.degrees((cx + half_w) / R), latitude(cy + half_h)))


if __name__ == "__main__":
    main()
