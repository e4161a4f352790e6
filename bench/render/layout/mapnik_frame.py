#!/usr/bin/python3
"""Draws the World Atlas layers with Mapnik at 1600 x 900 pixels, the peer of
`bench_layout_bench_tool frame`: the same GeoJSON files, the same world view
(the sample's 1200 x 720 pixels at 26,000 m a pixel around 10 E 18 N, kept
whole, so 20,800 m a pixel here) and the styles of bench/engine/mapnik_atlas.py
(population classes, outlines, name labels with a halo, lakes, rivers, cities
sized by population) on the Ocean backdrop's sea colour.

    mapnik_frame.py ATLAS_DIR OUT.png [REPEATS]

Prints "page=1600x900 draw_ms=T1,T2,..." like ours: the milliseconds of each
render, the first one reading the files.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine"))

import mapnik  # noqa: E402
from mapnik_atlas import BASE, CENTER, RES, map_xml  # noqa: E402

WIDTH, HEIGHT = 1600, 900


def main():
    atlas, out = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    xml = map_xml(atlas, "#9cc6e0")
    times = []
    image = None
    for _ in range(repeats):
        t0 = time.perf_counter()
        m = mapnik.Map(WIDTH, HEIGHT)
        mapnik.load_map_from_string(m, xml)
        res = RES * max(BASE[0] / WIDTH, BASE[1] / HEIGHT)
        half_w, half_h = WIDTH * res / 2, HEIGHT * res / 2
        m.zoom_to_box(mapnik.Box2d(CENTER[0] - half_w, CENTER[1] - half_h,
                                   CENTER[0] + half_w, CENTER[1] + half_h))
        image = mapnik.Image(WIDTH, HEIGHT)
        mapnik.render(m, image)
        times.append((time.perf_counter() - t0) * 1000.0)
    image.save(out, "png")
    print("page=%dx%d draw_ms=%s" % (WIDTH, HEIGHT, ",".join("%.1f" % t for t in times)))


if __name__ == "__main__":
    main()
