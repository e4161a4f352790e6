#!/usr/bin/python3
"""Draws the World Atlas sample's four layers with Mapnik into a PNG, as a
whole process: the peer of `timbrelpro-gis-cli run --sample --cmd
share.exportMap`.

    mapnik_atlas.py ATLAS_DIR OUT.png WIDTH HEIGHT

ATLAS_DIR holds countries-default.geojson, lakes.geojson, rivers.geojson and
cities.geojson. The map is Web Mercator over the sample's world view (the
ground of 1200 x 720 pixels at 26,000 m a pixel around 10 E 18 N, kept whole
at any size, as the export keeps it), on an ocean colour: countries in five
population classes with grey-blue outlines and name labels with a halo,
lakes, rivers, and cities as circles sized by population.
"""
import sys

import mapnik

MERC = "epsg:3857"
WGS84 = "epsg:4326"
CENTER = (1113194.9079327357, 2037548.5447506013)
RES = 26000.0
BASE = (1200.0, 720.0)

# Natural breaks of pop_est as the sample classes them (five classes).
CLASSES = [
    (0, 20000000, "#d8f0ec"),
    (20000000, 60000000, "#a6dcd6"),
    (60000000, 160000000, "#6fc2c0"),
    (160000000, 400000000, "#3a98a8"),
    (400000000, 2000000000, "#1f6b8a"),
]


def style_xml():
    rules = []
    for lo, hi, fill in CLASSES:
        rules.append(
            f'<Rule><Filter>[pop_est] &gt;= {lo} and [pop_est] &lt; {hi}</Filter>'
            f'<PolygonSymbolizer fill="{fill}"/>'
            f'<LineSymbolizer stroke="#7d8c96" stroke-width="0.6"/></Rule>'
        )
    countries = "".join(rules)
    labels = ('<Rule><TextSymbolizer face-name="DejaVu Sans Book" size="11.33" fill="#333a44" '
              'halo-fill="#ffffff" halo-radius="1">[name]</TextSymbolizer></Rule>')
    lakes = '<Rule><PolygonSymbolizer fill="#9cc6e0"/><LineSymbolizer stroke="#6ea4c8" stroke-width="0.5"/></Rule>'
    rivers = '<Rule><LineSymbolizer stroke="#4f8fc6" stroke-width="1.2"/></Rule>'
    cities = ('<Rule><MarkersSymbolizer fill="#e06a3b" fill-opacity="0.86" stroke="#ffffff" stroke-width="0.8" '
              'width="[pop_max] / 2000000 + 3.5" height="[pop_max] / 2000000 + 3.5" '
              'allow-overlap="true" ignore-placement="true"/></Rule>')
    return (f'<Style name="countries">{countries}</Style><Style name="labels">{labels}</Style>'
            f'<Style name="lakes">{lakes}</Style><Style name="rivers">{rivers}</Style>'
            f'<Style name="cities">{cities}</Style>')


def layer_xml(name, style, path):
    return (f'<Layer name="{name}" srs="{WGS84}"><StyleName>{style}</StyleName>'
            f'<Datasource><Parameter name="type">geojson</Parameter>'
            f'<Parameter name="file">{path}</Parameter></Datasource></Layer>')


def map_xml(atlas, background):
    """The Mapnik map document of the World Atlas layers over a sea colour."""
    layers = [
        layer_xml("countries", "countries", f"{atlas}/countries-default.geojson"),
        layer_xml("lakes", "lakes", f"{atlas}/lakes.geojson"),
        layer_xml("rivers", "rivers", f"{atlas}/rivers.geojson"),
        layer_xml("cities", "cities", f"{atlas}/cities.geojson"),
        layer_xml("labels", "labels", f"{atlas}/countries-default.geojson"),
    ]
    return f'<Map srs="{MERC}" background-color="{background}">{style_xml()}{"".join(layers)}</Map>'


def main():
    atlas, out = sys.argv[1], sys.argv[2]
    width, height = int(float(sys.argv[3])), int(float(sys.argv[4]))
    xml = map_xml(atlas, "#cfe3ef")
    m = mapnik.Map(width, height)
    mapnik.load_map_from_string(m, xml)
    res = RES * max(BASE[0] / width, BASE[1] / height)
    half_w, half_h = width * res / 2, height * res / 2
    m.zoom_to_box(mapnik.Box2d(CENTER[0] - half_w, CENTER[1] - half_h, CENTER[0] + half_w, CENTER[1] + half_h))
    image = mapnik.Image(width, height)
    mapnik.render(m, image)
    image.save(out, "png")


if __name__ == "__main__":
    main()
