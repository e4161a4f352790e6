#!/usr/bin/python3
"""The layouts of bench/engine/layout_elements_vs_qgis.sh, written for both
sides from one list, so that both pages hold the same elements at the same
places: on an A4 landscape page a map frame of the World Atlas, a legend, a
scale bar, a north arrow and 496 texts, rectangles, ellipses, lines,
arrows and pictures (500 elements, the most a layout of ours holds).

    layout_elements.py script N PICTURE OUT.json
        the parameters of ours: {"script": ...}, one `script.run` of 1,001
        lines that makes layout N ("layout.new", "layout.addFrame", then one
        "layout.addElement" and one "layout.update" per element)
    layout_elements.py qgis ATLAS_DIR PICTURE LAYOUTS OUT.qgz
        a QGIS project holding the World Atlas layers (styled as in
        bench/render/layout/qgis_layout.py) and LAYOUTS print layouts "L0",
        "L1", ... each with the final state of the same elements
    layout_elements.py raster PROJECT.qgz N OUT.pdf DPI
        layout N exported through PyQGIS's exporter with the whole page as
        one picture (as ours writes it)

Each element is made and then changed once, so that both commands count;
the QGIS layouts are written in their changed state.
"""
import json
import math
import os
import random
import sys

PAGE = (297.0, 210.0)
FRAME = (10.0, 10.0, 200.0, 140.0)
CENTER = (10.0, 20.0)  # longitude, latitude
SCALE = 120_000_000.0
ELEMENTS = 500
KINDS = ["text", "text", "text", "rectangle", "ellipse", "line", "arrow", "picture"]
COLORS = ["#1F2937", "#336699", "#8C2D04", "#2B8CBE", "#41AB5D", "#807DBA"]


def elements(n):
    """The elements after the frame, legend, scale bar and north arrow of
    layout n: (kind, box, options, changes), in order."""
    rng = random.Random(1000 + n)
    out = []
    for i in range(ELEMENTS - 4):
        kind = KINDS[i % len(KINDS)]
        w = round(rng.uniform(8, 40), 1)
        h = round(rng.uniform(5, 20), 1)
        x = round(rng.uniform(5, PAGE[0] - w - 5), 1)
        y = round(rng.uniform(5, PAGE[1] - h - 5), 1)
        color = COLORS[i % len(COLORS)]
        if kind == "text":
            options = {"text": f"Place {n}.{i}", "size": rng.choice([8, 9, 10, 12])}
            changes = {"color": color, "size": options["size"] + 1}
        elif kind in ("rectangle", "ellipse"):
            options = {"color": "#222222", "width": 1}
            changes = {"fill": color + "80"}
        elif kind == "line":
            options = {"dir": "falling"}
            changes = {"color": color, "width": 1.5}
        elif kind == "arrow":
            options = {"dir": "horizontal"}
            changes = {"color": color}
        else:
            options = {}
            changes = {"x": round(x + 1, 1)}
        out.append((kind, (x, y, w, h), options, changes))
    return out


def script(n, picture):
    lines = ['layout.new {"template":"blank","name":"L%d","page":"a4","orientation":"landscape"}' % n]

    def add(params):
        lines.append("layout.addElement " + json.dumps(params, separators=(",", ":")))

    def update(element, params):
        lines.append("layout.update " + json.dumps(dict(element=element, **params), separators=(",", ":")))

    x, y, w, h = FRAME
    lines.append('layout.addFrame {"x":%g,"y":%g,"w":%g,"h":%g}' % FRAME)
    update(1, {"center": list(CENTER), "scale": SCALE})
    add({"kind": "legend", "x": 220, "y": 10, "w": 65, "h": 90})
    update(2, {"title": "Legend %d" % n})
    add({"kind": "scaleBar", "x": 15, "y": 160, "w": 70, "h": 12})
    update(3, {"units": "kilometers"})
    add({"kind": "northArrow", "x": 190, "y": 15, "w": 12, "h": 18})
    update(4, {"style": "classic"})
    for i, (kind, (ex, ey, ew, eh), options, changes) in enumerate(elements(n)):
        params = {"kind": kind, "x": ex, "y": ey, "w": ew, "h": eh, **options}
        if kind == "picture":
            params["path"] = picture
        add(params)
        update(i + 5, changes)
    return "\n".join(lines) + "\n"


def qgis_project(atlas, picture, layouts, out):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render", "layout"))
    import qgis_layout as ql
    from qgis.core import (QgsFillSymbol, QgsLayoutItemLabel, QgsLayoutItemLegend, QgsLayoutItemMap,
                           QgsLayoutItemPicture, QgsLayoutItemPolyline, QgsLayoutItemShape,
                           QgsLayoutMeasurement, QgsLayoutPoint, QgsLayoutSize, QgsLineSymbol, QgsPrintLayout,
                           QgsRectangle)
    from qgis.PyQt.QtCore import QPointF
    from qgis.PyQt.QtGui import QColor, QFont, QPolygonF

    app, project = ql.new_project()
    layers, _countries = ql.style_layers(project, atlas)
    mm_per_pt = 25.4 / 72.0

    def place(item, box):
        item.attemptMove(QgsLayoutPoint(box[0], box[1]))
        item.attemptResize(QgsLayoutSize(box[2], box[3]))

    def fill_symbol(fill, outline, width_pt):
        return QgsFillSymbol.createSimple({
            "color": fill, "outline_color": outline, "outline_width": str(width_pt * mm_per_pt),
            "outline_width_unit": "MM", "style": "solid" if fill else "no"})

    def qcolor(hex_text):
        c = QColor(hex_text[:7])
        if len(hex_text) == 9:
            c.setAlpha(int(hex_text[7:], 16))
        return c

    for n in range(layouts):
        layout = QgsPrintLayout(project)
        layout.initializeDefaults()
        layout.setName("L%d" % n)
        layout.pageCollection().page(0).setPageSize(QgsLayoutSize(*PAGE))
        frame = QgsLayoutItemMap(layout)
        place(frame, FRAME)
        frame.setLayers(layers)
        frame.setBackgroundColor(QColor(ql.SEA))
        # The frame's scale holds at its centre: Web Mercator units there are
        # ground metres over the cosine of the latitude.
        lon, lat = CENTER
        cx = math.radians(lon) * 6378137.0
        cy = math.log(math.tan(math.pi / 4 + math.radians(lat) / 2)) * 6378137.0
        stretch = 1.0 / math.cos(math.radians(lat))
        half_w = FRAME[2] / 1000.0 * SCALE * stretch / 2
        half_h = FRAME[3] / 1000.0 * SCALE * stretch / 2
        frame.setExtent(QgsRectangle(cx - half_w, cy - half_h, cx + half_w, cy + half_h))
        layout.addLayoutItem(frame)

        legend = QgsLayoutItemLegend(layout)
        legend.setLinkedMap(frame)
        legend.setTitle("Legend %d" % n)
        layout.addLayoutItem(legend)
        place(legend, (220, 10, 65, 90))
        bar = ql.scale_bar(layout, frame, 1000)
        place(bar, (15, 160, 70, 12))
        north = QgsLayoutItemPicture(layout)
        north.setPicturePath(":/images/north_arrows/layout_default_north_arrow.svg")
        north.setLinkedMap(frame)
        layout.addLayoutItem(north)
        place(north, (190, 15, 12, 18))

        for kind, box, options, changes in elements(n):
            x, y, w, h = box
            if kind == "text":
                item = QgsLayoutItemLabel(layout)
                item.setText(options["text"])
                font = QFont("DejaVu Sans")
                font.setPointSizeF(changes["size"])
                item.setFont(font)
                item.setFontColor(QColor(changes["color"]))
            elif kind in ("rectangle", "ellipse"):
                item = QgsLayoutItemShape(layout)
                item.setShapeType(QgsLayoutItemShape.Rectangle if kind == "rectangle" else QgsLayoutItemShape.Ellipse)
                symbol = fill_symbol(changes["fill"], "#222222", 1)
                symbol.setColor(qcolor(changes["fill"]))
                item.setSymbol(symbol)
                item.setCornerRadius(QgsLayoutMeasurement(0))
            elif kind in ("line", "arrow"):
                if kind == "line":
                    ends = [QPointF(x, y), QPointF(x + w, y + h)]
                else:
                    ends = [QPointF(x, y + h / 2), QPointF(x + w, y + h / 2)]
                item = QgsLayoutItemPolyline(QPolygonF(ends), layout)
                width = changes.get("width", 1.5 if kind == "arrow" else 1)
                item.setSymbol(QgsLineSymbol.createSimple({
                    "line_color": changes["color"], "line_width": str(width * mm_per_pt), "line_width_unit": "MM"}))
                if kind == "arrow":
                    item.setEndMarker(QgsLayoutItemPolyline.ArrowHead)
                    item.setArrowHeadWidth(3)
                layout.addLayoutItem(item)
                continue
            else:
                item = QgsLayoutItemPicture(layout)
                item.setPicturePath(picture)
                x = changes["x"]
            layout.addLayoutItem(item)
            place(item, (x, y, w, h))
        project.layoutManager().addLayout(layout)
    ql.write_and_leave(project, out, "layouts=%d" % layouts)


def raster(project_path, n, out, dpi):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "render", "layout"))
    import qgis_layout as ql

    ql.export_layout_raster(project_path, "L%d" % n, out, dpi)


def main():
    mode = sys.argv[1]
    if mode == "script":
        with open(sys.argv[4], "w") as f:
            json.dump({"script": script(int(sys.argv[2]), os.path.abspath(sys.argv[3]))}, f)
    elif mode == "qgis":
        qgis_project(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), int(sys.argv[4]),
                     os.path.abspath(sys.argv[5]))
    elif mode == "raster":
        raster(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5]))
    else:
        raise SystemExit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
