#!/usr/bin/python3
"""Draws one generated layer with Mapnik at 1600x900 in the style the frame
benchmark gives ours, and prints the milliseconds of each render (data
loading excluded: the datasource is opened and its features read once before
the first timed render).

    mapnik_frame.py CASE DATA.geojson OUT.png [REPEATS]

CASE is points, polygons, lines or labels (the same cases as
bench_frame_tool). The map is in Web Mercator over the data's extent, on the
Paper backdrop colour, anti-aliased. The line layer is read from its file at
every render (cache_features off), the others once.
"""
import sys
import time

import mapnik

WIDTH, HEIGHT = 1600, 900
MERC = "epsg:3857"
WGS84 = "epsg:4326"


SYMBOLIZERS = {
    "points": '<MarkersSymbolizer fill="#d04020" stroke="#ffffff" stroke-width="0.5" width="4" height="4" '
              'allow-overlap="true" ignore-placement="true"/>',
    "polygons": '<PolygonSymbolizer fill="#88aacc"/><LineSymbolizer stroke="#335577" stroke-width="0.5"/>',
    "lines": '<LineSymbolizer stroke="#204080" stroke-width="1.5"/>',
    # 10 points at 96 dpi.
    "labels": '<TextSymbolizer face-name="DejaVu Sans Book" size="13.33" fill="#202020" halo-fill="#ffffff" '
              'halo-radius="1">[name]</TextSymbolizer>',
}


def map_xml(case, data):
    if case not in SYMBOLIZERS:
        raise SystemExit("unknown case " + case)
    # The streamed line layer is read from its file for every render, as ours
    # is; the other layers are held in memory, as ours are.
    cache = "false" if case == "lines" else "true"
    return f"""<Map srs="{MERC}" background-color="rgb(221,228,234)">
<Style name="s"><Rule>{SYMBOLIZERS[case]}</Rule></Style>
<Layer name="l" srs="{WGS84}"><StyleName>s</StyleName>
<Datasource><Parameter name="type">geojson</Parameter><Parameter name="file">{data}</Parameter>
<Parameter name="cache_features">{cache}</Parameter></Datasource></Layer>
</Map>"""


def main():
    case, data, out = sys.argv[1], sys.argv[2], sys.argv[3]
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    m = mapnik.Map(WIDTH, HEIGHT)
    mapnik.load_map_from_string(m, map_xml(case, data))
    m.zoom_all()
    # Read the data once so the timings below are drawing alone.
    sum(1 for _ in m.layers[0].datasource.all_features())
    img = mapnik.Image(WIDTH, HEIGHT)
    times = []
    for _ in range(repeats):
        img = mapnik.Image(WIDTH, HEIGHT)
        t0 = time.perf_counter()
        mapnik.render(m, img)
        times.append((time.perf_counter() - t0) * 1000.0)
    img.save(out, "png")
    print(" ".join("%.1f" % t for t in times))


if __name__ == "__main__":
    main()
