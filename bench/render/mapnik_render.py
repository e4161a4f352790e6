#!/usr/bin/python3
"""Draws the one layer of a project saved by timbrelpro-gis-cli with Mapnik,
as a whole process doing what `timbrelpro-gis-cli render` does: open the file,
read it, draw it at 1600x900 and save a PNG.

    mapnik_render.py PROJECT.ovra OUT.png fit|camera
    mapnik_render.py PROJECT.ovra - count
    mapnik_render.py PROJECT.ovra OUT.ovra slim
    mapnik_render.py PROJECT.ovra PICTURE.png coverage

The data file, its kind (polygons or points) and the style come from the
project: the layer's "Single" renderer gives the fill, the outline colour and
width (in pixels) and, for points, the marker's size. The map is in Web
Mercator on the Paper basemap's backdrop colour, anti-aliased; the picture is
saved as 32-bit RGBA PNG, as ours is.

- fit: the view is fitted to the data's extent (Mapnik's zoom_all), as ours
  fits a file it is given alone;
- camera: the view is the project's camera (its centre and metres per pixel),
  as ours draws a saved project;
- count: prints the number of features Mapnik's datasource reads from the
  file (a check, untimed, that the peer sees every feature);
- slim: writes a copy of the project without the features a layer read whole
  keeps in it (the style and the view are all the drawing modes read), so
  that the timed runs do not parse them;
- coverage: prints the share of PICTURE's pixels (ours or Mapnik's) nearer
  in colour to the layer's fill or outline than to the backdrop, the
  basemap's land or white: the part of the picture the layer covers, so that
  a side drawing less cannot pass unseen.

Datasources: geojson for .geojson, shape for .shp, ogr for .gpkg and .fgb,
csv for .csv (whose WKT column Mapnik finds by its name). Run with Debian's
/usr/bin/python3 and python3-mapnik.
"""
import collections
import json
import os
import sys

import mapnik

WIDTH, HEIGHT = 1600, 900
MERC = "epsg:3857"
WGS84 = "epsg:4326"
# The Paper basemap's backdrop.
BACKDROP = "rgb(221,228,234)"


def rgba(c):
    return "rgba(%d,%d,%d,%.4f)" % (c[0], c[1], c[2], c[3] / 255.0)


def datasource(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".geojson", ".json"):
        params = {"type": "geojson", "file": path, "cache_features": "true"}
    elif ext == ".shp":
        params = {"type": "shape", "file": path}
    elif ext in (".gpkg", ".fgb"):
        params = {"type": "ogr", "file": path, "layer_by_index": "0"}
    elif ext == ".csv":
        params = {"type": "csv", "file": path}
    else:
        raise SystemExit("no Mapnik datasource for " + path)
    return "".join('<Parameter name="%s">%s</Parameter>' % kv for kv in params.items())


def symbolizers(layer):
    single = layer["renderer"].get("Single")
    if single is None:
        raise SystemExit("the layer's renderer is not Single")
    kind = layer["dataset"]["geometry_type"]
    if "Point" in kind:
        size = single["size"]
        return ('<MarkersSymbolizer fill="%s" stroke="%s" stroke-width="%g" width="%g" height="%g" '
                'allow-overlap="true" ignore-placement="true"/>'
                % (rgba(single["fill"]), rgba(single["stroke"]), single["stroke_width"], size, size))
    if "Polygon" in kind:
        return ('<PolygonSymbolizer fill="%s"/><LineSymbolizer stroke="%s" stroke-width="%g"/>'
                % (rgba(single["fill"]), rgba(single["stroke"]), single["stroke_width"]))
    return '<LineSymbolizer stroke="%s" stroke-width="%g"/>' % (rgba(single["stroke"]), single["stroke_width"])


# The pictures' light colours that are not the layer: the backdrop, the
# basemap's land and white (labels' and markers' halos, the scale bar).
BACKGROUNDS = [(221, 228, 234), (246, 245, 241), (241, 241, 238), (255, 255, 255)]


def coverage(png, single):
    """The share of the picture's pixels nearer to a colour of the layer than
    to a background colour."""
    img = mapnik.Image.open(png)
    # Counted by colour first: far fewer colours than pixels.
    colours = collections.Counter(memoryview(img.tostring()).cast("I"))
    fill, stroke = single["fill"], single["stroke"]
    a = fill[3] / 255.0
    layer = [tuple(fill[:3]), tuple(stroke[:3])]
    layer += [tuple(round(f * a + g * (1 - a)) for f, g in zip(fill[:3], bg)) for bg in BACKGROUNDS[:3]]

    def nearest(c, palette):
        return min(sum((x - y) ** 2 for x, y in zip(c, p)) for p in palette)

    covered = 0
    for value, n in colours.items():
        # Little-endian RGBA; alpha is left out (both pictures are opaque).
        c = (value & 255, (value >> 8) & 255, (value >> 16) & 255)
        if nearest(c, layer) < nearest(c, BACKGROUNDS):
            covered += n
    return covered / sum(colours.values())


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("fit", "camera", "count", "slim", "coverage"):
        raise SystemExit(__doc__)
    project, out, view = sys.argv[1:]
    with open(project) as f:
        saved = json.load(f)
    if view == "slim":
        for m in saved["maps"]:
            for layer in m["layers"]:
                layer["dataset"]["features"] = []
        with open(out, "w") as f:
            json.dump(saved, f)
        return
    m0 = saved["maps"][0]
    layer = m0["layers"][0]
    # A layer read in place names its file in "source"; one read whole, in
    # its dataset.
    path = (layer.get("source") or {}).get("path") or layer["dataset"]["source"]
    xml = f"""<Map srs="{MERC}" background-color="{BACKDROP}">
<Style name="s"><Rule>{symbolizers(layer)}</Rule></Style>
<Layer name="l" srs="{WGS84}"><StyleName>s</StyleName>
<Datasource>{datasource(path)}</Datasource></Layer>
</Map>"""
    if view == "coverage":
        print("coverage %.4f" % coverage(out, layer["renderer"]["Single"]))
        return
    m = mapnik.Map(WIDTH, HEIGHT)
    mapnik.load_map_from_string(m, xml)
    if view == "count":
        print("features", sum(1 for _ in m.layers[0].datasource.all_features()))
        return
    if view == "fit":
        m.zoom_all()
    else:
        cam = m0["camera"]
        cx, cy, res = cam["center"]["x"], cam["center"]["y"], cam["res"]
        m.zoom_to_box(mapnik.Box2d(cx - res * WIDTH / 2, cy - res * HEIGHT / 2,
                                   cx + res * WIDTH / 2, cy + res * HEIGHT / 2))
    img = mapnik.Image(WIDTH, HEIGHT)
    mapnik.render(m, img)
    img.save(out, "png32")
    print("saved", out)


if __name__ == "__main__":
    main()
