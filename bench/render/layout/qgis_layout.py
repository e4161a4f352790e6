#!/usr/bin/python3
"""Builds a QGIS project (PyQGIS, Debian's python3-qgis) holding the World
Atlas layers and one print layout equivalent to the A0 page of
`bench_layout_bench_tool pdf-a0`: an 841 x 1189 mm page with one map frame at
(20, 20) mm of 801 x 1100 mm showing the sample's world view and a bold
centred title below it, printed as a raster (one picture per page, as ours).
`qgis_process.bin run native:printlayouttopdf` then exports it.

    qgis_layout.py ATLAS_DIR OUT.qgs
    qgis_layout.py --raster PROJECT.qgs OUT.pdf DPI

The second form exports the layout through PyQGIS's layout exporter with the
whole page rasterised at DPI (what ours writes: one picture per page), since
`native:printlayouttopdf` of QGIS 3.22 writes vectors whatever the layout's
"print as raster" setting says.

The styles follow bench/engine/mapnik_atlas.py: countries in five population
classes with grey-blue outlines and name labels with a halo, lakes, rivers,
and cities as circles sized by population, on the Ocean backdrop's sea
colour.
"""
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine"))

from mapnik_atlas import BASE, CENTER, CLASSES, RES  # noqa: E402
from qgis.core import (  # noqa: E402
    QgsApplication, QgsCoordinateReferenceSystem, QgsLayoutExporter, QgsGraduatedSymbolRenderer, QgsLayoutItemLabel,
    QgsLayoutItemMap, QgsLayoutPoint, QgsLayoutSize, QgsPalLayerSettings, QgsPrintLayout,
    QgsProject, QgsProperty, QgsRectangle, QgsRendererRange, QgsSimpleMarkerSymbolLayer,
    QgsSymbol, QgsSymbolLayer, QgsTextBufferSettings, QgsTextFormat, QgsUnitTypes,
    QgsVectorLayer, QgsVectorLayerSimpleLabeling, QgsWkbTypes)
from qgis.PyQt.QtCore import Qt  # noqa: E402
from qgis.PyQt.QtGui import QColor, QFont  # noqa: E402

PAGE = (841.0, 1189.0)
FRAME = (20.0, 20.0, 801.0, 1100.0)
MM_PER_PX = 25.4 / 96.0

SEA = "#9cc6e0"

def fill_symbol(geometry, fill, stroke, width_px):
    symbol = QgsSymbol.defaultSymbol(geometry)
    symbol.setColor(QColor(fill))
    layer = symbol.symbolLayer(0)
    if geometry == QgsWkbTypes.PolygonGeometry:
        layer.setStrokeColor(QColor(stroke))
        layer.setStrokeWidth(width_px * MM_PER_PX)
    else:
        layer.setWidth(width_px * MM_PER_PX)
    return symbol


def load(project, atlas, file, name):
    layer = QgsVectorLayer(os.path.join(atlas, file), name, "ogr")
    if not layer.isValid():
        raise SystemExit(f"{file}: QGIS could not read it")
    project.addMapLayer(layer)
    return layer


def start():
    """The QGIS application (kept alive by the caller) and its project."""
    app = QgsApplication([], False)
    app.initQgis()
    return app, QgsProject.instance()


def new_project():
    """The QGIS application and an empty project in Web Mercator on the
    sample's sea colour."""
    app, project = start()
    project.setCrs(QgsCoordinateReferenceSystem("EPSG:3857"))
    project.setBackgroundColor(QColor(SEA))
    return app, project


def style_layers(project, atlas):
    """The sample's four layers, styled; returns them in drawing order (top
    first) and the Countries layer."""
    countries = load(project, atlas, "countries-default.geojson", "Countries")
    ranges = [QgsRendererRange(lo, hi, fill_symbol(QgsWkbTypes.PolygonGeometry, fill, "#7d8c96", 0.6),
                               f"{lo}-{hi}") for lo, hi, fill in CLASSES]
    countries.setRenderer(QgsGraduatedSymbolRenderer("pop_est", ranges))
    text = QgsTextFormat()
    text.setFont(QFont("DejaVu Sans"))
    text.setSize(8.5)
    text.setColor(QColor("#333a44"))
    buffer = QgsTextBufferSettings()
    buffer.setEnabled(True)
    buffer.setColor(QColor("#ffffff"))
    buffer.setSize(1 * MM_PER_PX)
    text.setBuffer(buffer)
    labels = QgsPalLayerSettings()
    labels.fieldName = "name"
    labels.setFormat(text)
    countries.setLabeling(QgsVectorLayerSimpleLabeling(labels))
    countries.setLabelsEnabled(True)

    lakes = load(project, atlas, "lakes.geojson", "Lakes")
    lakes.renderer().setSymbol(fill_symbol(QgsWkbTypes.PolygonGeometry, SEA, "#6ea4c8", 0.5))
    rivers = load(project, atlas, "rivers.geojson", "Rivers")
    rivers.renderer().setSymbol(fill_symbol(QgsWkbTypes.LineGeometry, "#4f8fc6", None, 1.2))
    cities = load(project, atlas, "cities.geojson", "Cities")
    marker = QgsSymbol.defaultSymbol(QgsWkbTypes.PointGeometry)
    dot = QgsSimpleMarkerSymbolLayer()
    dot.setColor(QColor(0xE0, 0x6A, 0x3B, 0xDC))
    dot.setStrokeColor(QColor("#ffffff"))
    dot.setStrokeWidth(0.8 * MM_PER_PX)
    dot.setSizeUnit(QgsUnitTypes.RenderPixels)
    dot.setDataDefinedProperty(QgsSymbolLayer.PropertySize,
                               QgsProperty.fromExpression('"pop_max" / 2000000 + 3.5'))
    marker.changeSymbolLayer(0, dot)
    cities.renderer().setSymbol(marker)
    return [cities, rivers, lakes, countries], countries


def scale_bar(layout, frame, km_per_segment):
    """A single-box scale bar of four kilometre segments tied to FRAME,
    added to LAYOUT (placed by the caller)."""
    from qgis.core import QgsLayoutItemScaleBar
    bar = QgsLayoutItemScaleBar(layout)
    bar.setLinkedMap(frame)
    bar.setStyle("Single Box")
    bar.setUnits(QgsUnitTypes.DistanceKilometers)
    bar.setNumberOfSegments(4)
    bar.setNumberOfSegmentsLeft(0)
    bar.setUnitsPerSegment(km_per_segment)
    bar.setUnitLabel("km")
    layout.addLayoutItem(bar)
    return bar


def open_layout(project_path, name):
    """The QGIS application (kept alive by the caller) and the project's
    layout of that name."""
    app, project = start()
    if not project.read(project_path):
        raise SystemExit(f"{project_path}: QGIS could not read it")
    return app, project.layoutManager().layoutByName(name)


def raster_settings(dpi):
    """PDF settings that draw each page as one picture, as ours does."""
    settings = QgsLayoutExporter.PdfExportSettings()
    settings.dpi = dpi
    settings.rasterizeWholeImage = True
    return settings


def leave(line="exported"):
    if line:
        print(line)
    # Leaving without QGIS's own teardown, which crashes on this build.
    sys.stdout.flush()
    os._exit(0)


def write_and_leave(project, out, line=None):
    """Writes the project to OUT, prints LINE (when given) and leaves."""
    if not project.write(out):
        raise SystemExit(f"{out}: QGIS could not write the project")
    leave(line)


def export_layout_raster(project_path, name, out, dpi):
    """The project's layout NAME written to OUT with each page drawn as one
    picture at DPI; then leaves."""
    _app, layout = open_layout(project_path, name)
    result = QgsLayoutExporter(layout).exportToPdf(out, raster_settings(dpi))
    if result != QgsLayoutExporter.Success:
        raise SystemExit(f"{out}: QGIS could not export the layout ({result})")
    leave()


def export_raster(project_path, out, dpi):
    export_layout_raster(project_path, "A0", out, dpi)


def main():
    if sys.argv[1] == "--raster":
        export_raster(sys.argv[2], sys.argv[3], float(sys.argv[4]))
        return
    atlas, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    app, project = new_project()

    layers, _countries = style_layers(project, atlas)

    layout = QgsPrintLayout(project)
    layout.initializeDefaults()
    layout.setName("A0")
    layout.pageCollection().page(0).setPageSize(QgsLayoutSize(PAGE[0], PAGE[1]))
    layout.setCustomProperty("rasterize", True)
    frame = QgsLayoutItemMap(layout)
    frame.attemptMove(QgsLayoutPoint(FRAME[0], FRAME[1]))
    frame.attemptResize(QgsLayoutSize(FRAME[2], FRAME[3]))
    frame.setLayers(layers)
    frame.setBackgroundColor(QColor(SEA))
    frame.setFrameEnabled(False)
    wpx, hpx = FRAME[2] / MM_PER_PX, FRAME[3] / MM_PER_PX
    res = RES * max(BASE[0] / wpx, BASE[1] / hpx)
    frame.setExtent(QgsRectangle(CENTER[0] - wpx * res / 2, CENTER[1] - hpx * res / 2,
                                 CENTER[0] + wpx * res / 2, CENTER[1] + hpx * res / 2))
    layout.addLayoutItem(frame)
    title = QgsLayoutItemLabel(layout)
    title.setText("The World Atlas on an A0 page")
    bold = QFont("DejaVu Sans")
    bold.setBold(True)
    bold.setPointSizeF(72)
    title.setFont(bold)
    title.setFontColor(QColor("#202830"))
    title.setHAlign(Qt.AlignHCenter)
    title.attemptMove(QgsLayoutPoint(20, 1130))
    title.attemptResize(QgsLayoutSize(801, 40))
    layout.addLayoutItem(title)
    project.layoutManager().addLayout(layout)
    write_and_leave(project, out)


if __name__ == "__main__":
    main()
