#!/usr/bin/python3
"""Writes the DXF fixtures of the DXF reader's peer test into a folder.

    /usr/bin/python3 make_fixtures.py FOLDER

Each drawing is a small ASCII DXF made with ezdxf and shows one behaviour:

    site.dxf    layer table, plain entities, curves, texts, hatches, faces
    blocks.dxf  nested blocks, an array insert, scaled and rotated inserts,
                layer "0" and BYBLOCK inside blocks
    dims.dxf    linear dimensions with their drawn blocks, and one whose block
                was removed
    ocs.dxf     entities whose extrusion is (0, 0, -1)
    paper.dxf   entities in a paper-space layout beside model space
    binary.dxf  site.dxf saved as a binary DXF

Beside them, layers.json gives for every drawing the layer names ezdxf wrote:
the layer table, then the layers of every entity of every layout and block
(ASCII case folded, the first form kept).
"""

import json
import math
import os
import sys

import ezdxf

VERSION = "R2010"


def new_doc():
    # ezdxf's default tables (layer "0", Defpoints, the BYLAYER, BYBLOCK and
    # CONTINUOUS linetypes) and the one dashed linetype the layers use.
    doc = ezdxf.new(VERSION)
    doc.linetypes.add("DASHED", pattern=[0.75, 0.5, -0.25], description="Dashed __ __ __")
    return doc


def add_layers(doc, layers):
    for name, color, linetype in layers:
        doc.layers.add(name, color=color, linetype=linetype)


def site(doc):
    add_layers(doc, [
        ("Walls", 1, "DASHED"),
        ("Roads", 3, "CONTINUOUS"),
        ("Trees", 2, "CONTINUOUS"),
        ("Notes", 7, "CONTINUOUS"),
        ("Fill", 4, "CONTINUOUS"),
    ])
    msp = doc.modelspace()
    msp.add_line((0, 0), (100, 0), dxfattribs={"layer": "Walls"})
    msp.add_line((100, 0), (100, 80), dxfattribs={"layer": "Walls", "color": 5})
    # The same layer written in other letters, and a layer the table lacks.
    msp.add_line((0, 80), (100, 80), dxfattribs={"layer": "WALLS"})
    msp.add_line((0, 0, 2), (0, 80, 2), dxfattribs={"layer": "Loose"})

    msp.add_lwpolyline([(10, 10), (30, 10), (30, 25)], dxfattribs={"layer": "Roads"})
    msp.add_lwpolyline([(40, 10), (60, 10), (60, 30), (40, 30)], close=True, dxfattribs={"layer": "Roads"})
    # Bulges: a half circle below the chord from (70, 10) to (90, 10), then a
    # quarter arc; closed back to the start.
    msp.add_lwpolyline([(70, 10, 0, 0, 1.0), (90, 10, 0, 0, math.tan(math.radians(90) / 4)), (90, 30, 0, 0, 0)],
                       format="xyseb", close=True, dxfattribs={"layer": "Roads"})

    msp.add_circle((20, 50), 5, dxfattribs={"layer": "Trees"})
    msp.add_circle((35, 50), 3, dxfattribs={"layer": "Trees"})
    msp.add_arc((50, 50), 6, 30, 150, dxfattribs={"layer": "Trees"})
    msp.add_arc((65, 50), 4, 300, 60, dxfattribs={"layer": "Trees"})  # through 0 degrees
    msp.add_point((5, 5), dxfattribs={"layer": "Trees"})
    msp.add_point((95, 75, 3), dxfattribs={"layer": "Trees"})

    msp.add_text("Site %%c50 plan", dxfattribs={"layer": "Notes", "height": 2.5, "rotation": 15, "insert": (5, 70)})
    aligned = msp.add_text("Centred", dxfattribs={"layer": "Notes", "height": 2})
    aligned.set_placement((50, 72), align=ezdxf.enums.TextEntityAlignment.MIDDLE_CENTER)
    msp.add_mtext(r"{\fArial|b1;Room} \H2.5x;101\PSecond line", dxfattribs={"layer": "Notes", "insert": (70, 70),
                                                                          "char_height": 2})

    # A hatch bounded by a polyline path.
    h = msp.add_hatch(color=4, dxfattribs={"layer": "Fill"})
    h.paths.add_polyline_path([(110, 0), (130, 0), (130, 20), (110, 20)], is_closed=True)
    # A hatch bounded by an edge path of a line, an arc, an elliptic arc and a
    # spline, with a square hole.
    h = msp.add_hatch(color=4, dxfattribs={"layer": "Fill"})
    edges = h.paths.add_edge_path(flags=ezdxf.const.BOUNDARY_PATH_EXTERNAL)
    edges.add_line((110, 30), (130, 30))
    edges.add_arc((130, 40), 10, -90, 90)
    edges.add_ellipse((120, 50), major_axis=(10, 0), ratio=0.4, start_angle=0, end_angle=180)
    edges.add_spline(control_points=[(110, 50), (106, 45), (106, 35), (110, 30)],
                     knot_values=[0, 0, 0, 0, 1, 1, 1, 1], degree=3)
    h.paths.add_polyline_path([(118, 38), (122, 38), (122, 42), (118, 42)], is_closed=True,
                              flags=ezdxf.const.BOUNDARY_PATH_OUTERMOST)

    msp.add_solid([(140, 0), (150, 0), (140, 10), (150, 10)], dxfattribs={"layer": "Fill"})
    msp.add_3dface([(140, 20, 0), (150, 20, 1), (150, 30, 2), (140, 30, 1)], dxfattribs={"layer": "Fill"})
    msp.add_open_spline([(140, 40), (145, 50), (150, 40), (155, 50)], degree=3, dxfattribs={"layer": "Roads"})
    msp.add_ellipse((150, 70), major_axis=(8, 0), ratio=0.5, dxfattribs={"layer": "Roads"})
    msp.add_ellipse((170, 70), major_axis=(0, 6), ratio=0.5, start_param=0, end_param=math.pi,
                    dxfattribs={"layer": "Roads"})


def blocks(doc):
    add_layers(doc, [("Trees", 3, "CONTINUOUS"), ("Parts", 2, "DASHED"), ("Red", 1, "CONTINUOUS")])
    # A leaf drawn on layer "0" with BYBLOCK colour and linetype: it takes the
    # layer, colour and linetype of the reference that places it.
    leaf = doc.blocks.new("Leaf", base_point=(0, 0))
    leaf.add_circle((0, 0), 1, dxfattribs={"layer": "0", "color": 0, "linetype": "BYBLOCK"})
    leaf.add_line((-1, 0), (1, 0), dxfattribs={"layer": "0", "color": 0})
    leaf.add_point((0, 0), dxfattribs={"layer": "Parts"})
    # A tree: a trunk and three leaves, so that placing a tree nests blocks.
    tree = doc.blocks.new("Tree", base_point=(0, 0))
    tree.add_line((0, 0), (0, 10), dxfattribs={"layer": "Parts", "color": 1})
    tree.add_blockref("Leaf", (0, 10))
    tree.add_blockref("Leaf", (-3, 8), dxfattribs={"xscale": 0.5, "yscale": 0.5})
    tree.add_blockref("Leaf", (3, 8), dxfattribs={"rotation": 45, "layer": "Red"})
    # A block whose base point is not its origin.
    mark = doc.blocks.new("Mark", base_point=(5, 5))
    mark.add_lwpolyline([(4, 4), (6, 4), (6, 6), (4, 6)], close=True, dxfattribs={"layer": "0"})
    # A layer that only a block's entity names (the table lacks it).
    mark.add_point((5, 5), dxfattribs={"layer": "Stakes"})

    msp = doc.modelspace()
    msp.add_blockref("Tree", (0, 0), dxfattribs={"layer": "Trees", "color": 6, "linetype": "DASHED"})
    msp.add_blockref("Tree", (30, 0), dxfattribs={"layer": "Trees", "xscale": 2, "yscale": 2, "rotation": 30})
    # An array of 4 columns by 3 rows of marks, 10 apart.
    arr = msp.add_blockref("Mark", (0, 40), dxfattribs={"layer": "Red"})
    arr.dxf.column_count = 4
    arr.dxf.row_count = 3
    arr.dxf.column_spacing = 10
    arr.dxf.row_spacing = 10
    msp.add_blockref("Mark", (80, 40), dxfattribs={"layer": "Red", "xscale": 3, "yscale": 1, "rotation": 90})
    msp.add_line((-10, -10), (90, -10), dxfattribs={"layer": "Parts"})


def dims(doc):
    add_layers(doc, [("Dims", 1, "CONTINUOUS"), ("Plan", 7, "CONTINUOUS")])
    msp = doc.modelspace()
    msp.add_lwpolyline([(0, 0), (40, 0), (40, 20), (0, 20)], close=True, dxfattribs={"layer": "Plan"})
    d = msp.add_linear_dim(base=(0, -5), p1=(0, 0), p2=(40, 0), dimstyle="EZDXF", dxfattribs={"layer": "Dims"})
    d.render()
    d = msp.add_linear_dim(base=(50, 0), p1=(40, 0), p2=(40, 20), angle=90, dimstyle="EZDXF",
                           dxfattribs={"layer": "Dims"})
    d.render()
    # A dimension whose drawn block is gone: a reader draws it from its
    # definition points.
    d = msp.add_linear_dim(base=(0, 30), p1=(0, 20), p2=(40, 20), text="<> mm", dimstyle="EZDXF",
                           dxfattribs={"layer": "Dims"})
    d.render()
    name = d.dimension.dxf.geometry
    doc.blocks.delete_block(name, safe=False)


def ocs(doc):
    add_layers(doc, [("Mirror", 5, "CONTINUOUS")])
    msp = doc.modelspace()
    down = {"layer": "Mirror", "extrusion": (0, 0, -1)}
    # In the object system of (0, 0, -1) x points west: centre 10 lies at x = -10.
    msp.add_circle((10, 5), 2, dxfattribs=down)
    msp.add_arc((20, 5), 3, 0, 90, dxfattribs=down)
    pl = msp.add_lwpolyline([(30, 0), (40, 0), (40, 10)], dxfattribs=down)
    pl.dxf.elevation = 1
    msp.add_text("Mirrored", dxfattribs={**down, "insert": (50, 5), "height": 2})
    # One entity in the usual system, so the extent spans both sides.
    msp.add_line((0, 0), (5, 5), dxfattribs={"layer": "Mirror"})


def paper(doc):
    add_layers(doc, [("Model", 3, "CONTINUOUS"), ("Sheet", 1, "CONTINUOUS")])
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 10), dxfattribs={"layer": "Model"})
    msp.add_circle((5, 5), 2, dxfattribs={"layer": "Model"})
    layout = doc.layout("Layout1")
    layout.add_line((100, 100), (300, 100), dxfattribs={"layer": "Sheet"})
    layout.add_text("Title", dxfattribs={"layer": "Sheet", "insert": (150, 120), "height": 5})
    layout.add_lwpolyline([(90, 90), (310, 90), (310, 200), (90, 200)], close=True, dxfattribs={"layer": "Sheet"})


def layer_list(doc):
    seen = {}
    def meet(name):
        seen.setdefault(name.lower(), name)
    for layer in doc.layers:
        meet(layer.dxf.name)
    # Every layout (model space and paper space) and every block definition.
    for block in doc.blocks:
        for e in block:
            meet(e.dxf.layer)
    return sorted(seen.values(), key=lambda n: (n.lower(), n))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_fixtures.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    layers = {}
    for name, build in [("site", site), ("blocks", blocks), ("dims", dims), ("ocs", ocs), ("paper", paper)]:
        doc = new_doc()
        build(doc)
        path = os.path.join(folder, name + ".dxf")
        doc.saveas(path)
        layers[name] = layer_list(ezdxf.readfile(path))
        if name == "site":
            doc.saveas(os.path.join(folder, "binary.dxf"), fmt="bin")
    with open(os.path.join(folder, "layers.json"), "w") as out:
        json.dump(layers, out, indent=1)


if __name__ == "__main__":
    main()
