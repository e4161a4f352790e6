#!/usr/bin/python3
"""Builds a QGIS project (PyQGIS, Debian's python3-qgis) equivalent to the
sample's World Atlas with the layout that `layout.new={}` makes and a map
series on Countries (`layout.series={"layer":"Countries"}`): a Letter page in
landscape (279.4 x 215.9 mm) holding a map frame, a title, a legend, a north
arrow, a scale bar and a credits line at the same places, and an atlas over
the Countries layer that fits the map frame to each country with a 10 %
margin, named by the country's name. `qgis_process.bin run
native:atlaslayouttopdf` then exports its 177 pages.

    qgis_atlas.py ATLAS_DIR OUT.qgz
    qgis_atlas.py --raster PROJECT.qgz OUT.pdf DPI

The second form exports the same atlas through PyQGIS's layout exporter with
every page rasterised at DPI (what ours writes: one picture per page), since
QGIS 3.22's processing export writes vectors.

The layer styles are those of bench/render/layout/qgis_layout.py (after
bench/engine/mapnik_atlas.py): countries in five population classes with
name labels with a halo, lakes, rivers, and cities sized by population, on
the Ocean backdrop's sea colour.
"""
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "render", "layout"))

from qgis_layout import (SEA, leave, new_project, open_layout, raster_settings, style_layers,  # noqa: E402
                         write_and_leave)
from qgis.core import (  # noqa: E402
    QgsLayoutExporter, QgsLayoutItemLabel, QgsLayoutItemLegend,
    QgsLayoutItemMap, QgsLayoutItemPicture, QgsLayoutItemScaleBar, QgsLayoutPoint, QgsLayoutSize,
    QgsPrintLayout, QgsRectangle, QgsScaleBarSettings, QgsTextFormat, QgsUnitTypes)
from qgis.PyQt.QtCore import Qt  # noqa: E402
from qgis.PyQt.QtGui import QColor, QFont  # noqa: E402

LAYOUT = "Layout"
# The page and the template's places, in millimetres, as `layout.new={}` sets
# them on a Letter page in landscape.
W, H = 279.4, 215.9
FW, FH = 0.72 * (W - 20), H - 38
LX = FW + 16
LW = W - LX - 10
NORTH_ARROWS = ["/usr/share/qgis/svg/arrows/NorthArrow_02.svg",
                ":/images/north_arrows/layout_default_north_arrow.svg"]


def font(size, bold=False):
    f = QFont("DejaVu Sans")
    f.setPointSizeF(size)
    f.setBold(bold)
    return f


def text_item(layout, text, size, colour, bold, x, y, w, h):
    label = QgsLayoutItemLabel(layout)
    label.setText(text)
    label.setFont(font(size, bold))
    label.setFontColor(QColor(colour))
    label.setHAlign(Qt.AlignLeft)
    label.attemptMove(QgsLayoutPoint(x, y))
    label.attemptResize(QgsLayoutSize(w, h))
    layout.addLayoutItem(label)
    return label


def build_layout(project, layers, countries):
    layout = QgsPrintLayout(project)
    layout.initializeDefaults()
    layout.setName(LAYOUT)
    layout.pageCollection().page(0).setPageSize(QgsLayoutSize(W, H))
    layout.setCustomProperty("rasterize", True)

    frame = QgsLayoutItemMap(layout)
    frame.setId("Map Frame")
    frame.attemptMove(QgsLayoutPoint(10, 26))
    frame.attemptResize(QgsLayoutSize(FW, FH))
    # Any view in the project's metres (the atlas aims the frame on every
    # page) of the frame's own shape: setExtent fits the frame to its extent.
    half_w = 2.0e7
    half_h = half_w * FH / FW
    frame.setExtent(QgsRectangle(-half_w, 2.0e6 - half_h, half_w, 2.0e6 + half_h))
    frame.setLayers(layers)
    frame.setBackgroundColor(QColor(SEA))
    frame.setAtlasDriven(True)
    frame.setAtlasScalingMode(QgsLayoutItemMap.Auto)
    frame.setAtlasMargin(0.1)
    layout.addLayoutItem(frame)

    text_item(layout, "World", 22, "#1f2937", True, 10, 10, W - 20, 14)

    legend = QgsLayoutItemLegend(layout)
    legend.setTitle("Legend")
    legend.setLinkedMap(frame)
    legend.setLegendFilterByMapEnabled(True)
    legend.setResizeToContents(False)
    legend.attemptMove(QgsLayoutPoint(LX, 26))
    legend.attemptResize(QgsLayoutSize(LW, 0.6 * FH))
    layout.addLayoutItem(legend)

    arrow = QgsLayoutItemPicture(layout)
    path = next((p for p in NORTH_ARROWS if p.startswith(":") or os.path.exists(p)), NORTH_ARROWS[-1])
    arrow.setPicturePath(path)
    arrow.setSvgFillColor(QColor("#222222"))
    arrow.setSvgStrokeColor(QColor("#222222"))
    arrow.setLinkedMap(frame)
    arrow.attemptMove(QgsLayoutPoint(LX + 0.5 * LW - 8, 0.62 * FH + 26))
    arrow.attemptResize(QgsLayoutSize(16, 24))
    layout.addLayoutItem(arrow)

    bar = QgsLayoutItemScaleBar(layout)
    bar.setStyle("Single Box")
    bar.setLinkedMap(frame)
    bar.applyDefaultSize(QgsUnitTypes.DistanceKilometers)
    bar_text = QgsTextFormat()
    bar_text.setFont(font(7))
    bar_text.setSize(7)
    bar.setTextFormat(bar_text)
    bar.setNumberOfSegmentsLeft(0)
    bar.setNumberOfSegments(4)
    bar.setSegmentSizeMode(QgsScaleBarSettings.SegmentSizeFitWidth)
    bar.setMinimumBarWidth(LW / 4)
    bar.setMaximumBarWidth(LW - 8)
    bar.attemptMove(QgsLayoutPoint(LX, 0.62 * FH + 54))
    layout.addLayoutItem(bar)

    text_item(layout, "1:[% format_number(item_variables('Map Frame')['map_scale'], 0) %] · "
              "[% format_date(now(), 'yyyy-MM-dd') %]", 8, "#555b66", False, LX, H - 20, LW, 10)

    atlas = layout.atlas()
    atlas.setCoverageLayer(countries)
    atlas.setPageNameExpression('"name"')
    atlas.setEnabled(True)
    project.layoutManager().addLayout(layout)


def export_raster(project_path, out, dpi):
    _app, layout = open_layout(project_path, LAYOUT)
    result, error = QgsLayoutExporter.exportToPdf(layout.atlas(), out, raster_settings(dpi))
    if result != QgsLayoutExporter.Success:
        raise SystemExit(f"{out}: QGIS could not export the atlas ({result}: {error})")
    leave()


def main():
    if sys.argv[1] == "--raster":
        export_raster(sys.argv[2], sys.argv[3], float(sys.argv[4]))
        return
    atlas, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    _app, project = new_project()
    layers, countries = style_layers(project, atlas)
    build_layout(project, layers, countries)
    write_and_leave(project, out, f"pages={countries.featureCount()}")


if __name__ == "__main__":
    main()
