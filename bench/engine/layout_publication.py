#!/usr/bin/python3
"""The QGIS side of bench/engine/layout_publication_vs_qgis.sh: one A4
landscape print layout of the World Atlas as a publication sheet holds it,
written by hand since QGIS composes no page by itself: a neatline, a title and
subtitle over the map frame, an inset overview map with the frame's area
outlined, a legend of the map's layers, a scale bar with its scale text, a
north arrow, and the sources, reference and author texts in the footer.

    layout_publication.py qgis ATLAS_DIR OUT.qgz
    layout_publication.py raster PROJECT.qgz OUT.pdf DPI

The second form exports the layout through PyQGIS's exporter with the whole
page as one picture (as ours writes it).
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render", "layout"))

PAGE = (297.0, 210.0)
FRAME = (15.0, 33.0, 267.0, 140.0)
INSET = (21.0, 40.0, 40.0, 40.0)
LEGEND = (21.0, 118.0, 50.0, 48.0)
NORTH = (266.0, 40.0, 8.0, 12.0)
SCALE_BAR = (198.0, 155.0, 80.0, 14.0)
# The sample's world view: longitude and latitude of the centre, the scale.
CENTER = (5.0, 15.0)
SCALE = 150_000_000.0


def mercator(lon, lat):
    return (math.radians(lon) * 6378137.0,
            math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * 6378137.0)


def qgis_project(atlas, out):
    import qgis_layout as ql
    from qgis.core import (QgsCoordinateReferenceSystem, QgsFillSymbol, QgsLayoutItemLabel, QgsLayoutItemLegend,
                           QgsLayoutItemMap, QgsLayoutItemMapGrid, QgsLayoutItemMapOverview, QgsLayoutItemPicture,
                           QgsLayoutItemShape, QgsLayoutPoint, QgsLayoutSize, QgsPrintLayout, QgsRectangle)
    from qgis.PyQt.QtCore import Qt
    from qgis.PyQt.QtGui import QColor, QFont

    app, project = ql.new_project()
    layers, _countries = ql.style_layers(project, atlas)

    def place(item, box):
        item.attemptMove(QgsLayoutPoint(box[0], box[1]))
        item.attemptResize(QgsLayoutSize(box[2], box[3]))

    def text(content, box, size, bold=False, color="#2B2620", align=Qt.AlignLeft):
        item = QgsLayoutItemLabel(layout)
        item.setText(content)
        font = QFont("DejaVu Sans")
        font.setPointSizeF(size)
        font.setBold(bold)
        item.setFont(font)
        item.setFontColor(QColor(color))
        item.setHAlign(align)
        layout.addLayoutItem(item)
        place(item, box)
        return item

    def frame_extent(center, scale, box):
        cx, cy = mercator(*center)
        stretch = 1.0 / math.cos(math.radians(center[1]))
        half_w = box[2] / 1000.0 * scale * stretch / 2
        half_h = box[3] / 1000.0 * scale * stretch / 2
        return QgsRectangle(cx - half_w, cy - half_h, cx + half_w, cy + half_h)

    layout = QgsPrintLayout(project)
    layout.initializeDefaults()
    layout.setName("Publication")
    layout.pageCollection().page(0).setPageSize(QgsLayoutSize(*PAGE))

    neatline = QgsLayoutItemShape(layout)
    neatline.setShapeType(QgsLayoutItemShape.Rectangle)
    neatline.setSymbol(QgsFillSymbol.createSimple({
        "style": "no", "outline_color": "#2B2620", "outline_width": "0.28", "outline_width_unit": "MM"}))
    layout.addLayoutItem(neatline)
    place(neatline, (10, 10, PAGE[0] - 20, PAGE[1] - 20))

    text("World", (15, 15, 267, 10), 18, bold=True, align=Qt.AlignHCenter)
    text("Countries by population", (15, 25, 267, 6), 10.5, color="#5E5547", align=Qt.AlignHCenter)

    frame = QgsLayoutItemMap(layout)
    place(frame, FRAME)
    frame.setLayers(layers)
    frame.setBackgroundColor(QColor(ql.SEA))
    frame.setExtent(frame_extent(CENTER, SCALE, FRAME))
    # A labelled graticule every 30 degrees, as ours draws on its frame.
    grid = QgsLayoutItemMapGrid("graticule", frame)
    grid.setCrs(QgsCoordinateReferenceSystem("EPSG:4326"))
    grid.setIntervalX(30)
    grid.setIntervalY(30)
    grid.setAnnotationEnabled(True)
    grid.setAnnotationPrecision(0)
    for border in (QgsLayoutItemMapGrid.Left, QgsLayoutItemMapGrid.Right, QgsLayoutItemMapGrid.Top,
                   QgsLayoutItemMapGrid.Bottom):
        grid.setAnnotationPosition(QgsLayoutItemMapGrid.OutsideMapFrame, border)
    for border in (QgsLayoutItemMapGrid.Left, QgsLayoutItemMapGrid.Right):
        grid.setAnnotationDisplay(QgsLayoutItemMapGrid.LatitudeOnly, border)
    for border in (QgsLayoutItemMapGrid.Top, QgsLayoutItemMapGrid.Bottom):
        grid.setAnnotationDisplay(QgsLayoutItemMapGrid.LongitudeOnly, border)
    frame.grids().addGrid(grid)
    layout.addLayoutItem(frame)

    inset = QgsLayoutItemMap(layout)
    place(inset, INSET)
    inset.setLayers(layers)
    inset.setBackgroundColor(QColor(ql.SEA))
    # The whole world, as ours shows the area on a globe.
    inset.setExtent(QgsRectangle(-20037508.0, -20037508.0, 20037508.0, 20037508.0))
    overview = QgsLayoutItemMapOverview("area", inset)
    overview.setLinkedMap(frame)
    overview.setFrameSymbol(QgsFillSymbol.createSimple({
        "style": "no", "outline_color": "#D01C1C", "outline_width": "0.7", "outline_width_unit": "MM"}))
    inset.overviews().addOverview(overview)
    layout.addLayoutItem(inset)

    north = QgsLayoutItemPicture(layout)
    north.setPicturePath(":/images/north_arrows/layout_default_north_arrow.svg")
    north.setLinkedMap(frame)
    layout.addLayoutItem(north)
    place(north, NORTH)

    legend = QgsLayoutItemLegend(layout)
    legend.setLinkedMap(frame)
    legend.setTitle("")
    legend.setBackgroundColor(QColor(255, 255, 255, 225))
    layout.addLayoutItem(legend)
    place(legend, LEGEND)

    bar = ql.scale_bar(layout, frame, 2000)
    bar.setBackgroundEnabled(True)
    bar.setBackgroundColor(QColor(255, 255, 255, 225))
    place(bar, SCALE_BAR)
    text("1:150,000,000", (SCALE_BAR[0], SCALE_BAR[1] + SCALE_BAR[3], SCALE_BAR[2], 4), 6.5,
         align=Qt.AlignHCenter)

    text("SOURCES\nNatural Earth", (17.5, 178, 127, 10), 7)
    text("CARTOGRAPHIC REFERENCE\nProjection: Web Mercator\nDatum: WGS 84 · Graticule: 30°",
         (152.5, 178, 127, 13), 7)
    text("Made with QGIS", (15, 192, 267, 3), 6.5, color="#5E5547", align=Qt.AlignRight)

    project.layoutManager().addLayout(layout)
    ql.write_and_leave(project, out, "layouts=1")


def main():
    if sys.argv[1] == "qgis":
        qgis_project(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif sys.argv[1] == "raster":
        import qgis_layout as ql
        ql.export_layout_raster(sys.argv[2], "Publication", sys.argv[3], float(sys.argv[4]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
