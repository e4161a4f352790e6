#!/usr/bin/python3
"""Writes the layers the whole-process drawing benchmarks read, into DIR:

    make_render_data.py DIR [POLYGONS] [POINTS]

- poly.geojson: POLYGONS (default 200,000) random polygons of 11 vertices
  (10 corners and the closing one), radius 0.05-0.5 degrees, centres over
  -179..179 E, -84..84 N, with five attributes: id, name, area, class, flag;
- poly.shp (+ .shx, .dbf, .prj), poly.gpkg, poly.fgb and poly.csv (the
  geometry in a WKT column): the same polygons converted by GDAL's ogr2ogr;
- points.geojson: POINTS (default 1,000,000) random points with the same
  attributes.

The random sequence has a fixed seed, so every run writes the same files. A
file already present is kept (DIR is meant to serve the next run too); delete
DIR to write it anew, or give another DIR for other sizes. Uses only the
standard library and ogr2ogr (Debian package gdal-bin).
"""
import math
import os
import random
import shutil
import subprocess
import sys

CLASSES = ["road", "river", "rail", "park", "school"]


def write_geojson(path, kind, n):
    random.seed(54)
    tmp = path + ".part"
    with open(tmp, "w") as f:
        f.write('{"type":"FeatureCollection","features":[\n')
        for i in range(n):
            if i:
                f.write(",\n")
            cx = random.uniform(-179, 179)
            cy = random.uniform(-84, 84)
            props = '{"id":%d,"name":"feature %d","area":%.6f,"class":"%s","flag":%s}' % (
                i, i, random.random() * 100, CLASSES[i % 5], "true" if i % 2 else "false")
            if kind == "points":
                g = '{"type":"Point","coordinates":[%.6f,%.6f]}' % (cx, cy)
            else:
                r = random.uniform(0.05, 0.5)
                k = 10
                pts = []
                for j in range(k):
                    a = 2 * math.pi * j / k
                    rr = r * random.uniform(0.6, 1.0)
                    pts.append("[%.6f,%.6f]" % (cx + rr * math.cos(a), cy + rr * math.sin(a)))
                pts.append(pts[0])
                g = '{"type":"Polygon","coordinates":[[%s]]}' % ",".join(pts)
            f.write('{"type":"Feature","properties":%s,"geometry":%s}' % (props, g))
        f.write("\n]}\n")
    os.replace(tmp, path)


def convert(src, dst, driver, *options):
    # ogr2ogr writes into a folder of its own first, so an interrupted run
    # leaves no half-written file under the final name.
    part = dst + ".part"
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(part)
    out = os.path.join(part, os.path.basename(dst))
    subprocess.run(["ogr2ogr", "-f", driver, out, src, *options], check=True)
    stem = os.path.splitext(os.path.basename(dst))[0]
    # The data file last, as its presence marks the conversion done.
    names = sorted(os.listdir(part), key=lambda name: name == os.path.basename(dst))
    for name in names:
        if name.startswith(stem):
            os.replace(os.path.join(part, name), os.path.join(os.path.dirname(dst), name))
    shutil.rmtree(part)


def main():
    if len(sys.argv) < 2 or len(sys.argv) > 4:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    polygons = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    points = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    if shutil.which("ogr2ogr") is None:
        raise SystemExit("ogr2ogr is not installed (Debian package gdal-bin)")
    os.makedirs(folder, exist_ok=True)
    poly = os.path.join(folder, "poly.geojson")
    if not os.path.exists(poly):
        write_geojson(poly, "polygons", polygons)
    for name, driver, options in [
        ("poly.shp", "ESRI Shapefile", []),
        ("poly.gpkg", "GPKG", []),
        ("poly.fgb", "FlatGeobuf", []),
        ("poly.csv", "CSV", ["-lco", "GEOMETRY=AS_WKT"]),
    ]:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            convert(poly, path, driver, *options)
    pts = os.path.join(folder, "points.geojson")
    if not os.path.exists(pts):
        write_geojson(pts, "points", points)


if __name__ == "__main__":
    main()
