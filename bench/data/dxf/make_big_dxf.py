#!/usr/bin/python3
"""Writes a large synthetic ASCII DXF drawing for the DXF reader benchmark.

    /usr/bin/python3 make_big_dxf.py OUT.dxf [SCALE]

SCALE (default 1.0) multiplies every entity count; 1.0 gives a file of about
214 MB holding about 1.47 million model-space entities that draw, with their
block copies, about 1.92 million features of 13.5 million coordinates: below
the reader's limits (2,000,000 features, 20,000,000 coordinates), so the whole
drawing is read:

- a layer table of 50 layers (colours and linetypes);
- a BLOCKS section with "Fixture" (a line, a closed polyline, an arc, a
  point and a text on layer "0") and "Cluster" (four Fixtures and a frame);
- model-space LINEs, LWPOLYLINEs (some closed, some with bulges), CIRCLEs,
  ARCs, TEXTs, POINTs and HATCHes (some with a hole), and INSERTs of both
  blocks, single and as 20 x 20 arrays.

The text is written directly (no DXF library), seeded, so the same SCALE
always gives the same bytes. A summary goes to standard error.
"""

import random
import sys

LAYERS = 50
# Entity counts at scale 1.
COUNTS = {
    "LINE": 720_000,
    "LWPOLYLINE": 300_000,
    "CIRCLE": 55_000,
    "ARC": 75_000,
    "TEXT": 130_000,
    "POINT": 130_000,
    "HATCH": 10_000,
    "INSERT Fixture": 40_000,
    "INSERT Cluster": 5_000,
    "ARRAY Fixture": 30,   # 20 x 20 copies each
    "ARRAY Cluster": 16,   # 20 x 20 copies each
}
ARRAY_SIDE = 20
FIXTURE_FEATURES = 5
CLUSTER_FEATURES = 4 * FIXTURE_FEATURES + 1
EXTENT = 100_000.0  # model space spans 0 ... EXTENT in x and y


class Writer:
    """Buffers the pairs and hands out entity handles."""

    def __init__(self, out):
        self.out = out
        self.parts = []
        self.size = 0
        self.handle = 0x100

    def put(self, text):
        self.parts.append(text)
        if len(self.parts) >= 20_000:
            self.flush()

    def flush(self):
        chunk = "".join(self.parts)
        self.out.write(chunk)
        self.size += len(chunk)
        self.parts = []

    def next_handle(self):
        self.handle += 1
        return "%X" % self.handle


def head(w, kind, layer, subclass, extra=""):
    # The common start of an entity: kind, handle, layer, subclass markers.
    w.put("  0\n%s\n  5\n%s\n100\nAcDbEntity\n  8\n%s\n%s100\n%s\n" % (kind, w.next_handle(), layer, extra, subclass))


def header_and_tables(w, rng):
    w.put("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  9\n$INSUNITS\n 70\n6\n"
          "  9\n$EXTMIN\n 10\n0.0\n 20\n0.0\n 30\n0.0\n  9\n$EXTMAX\n 10\n%.1f\n 20\n%.1f\n 30\n0.0\n"
          "  0\nENDSEC\n" % (EXTENT, EXTENT))
    w.put("  0\nSECTION\n  2\nTABLES\n")
    w.put("  0\nTABLE\n  2\nLTYPE\n 70\n3\n")
    for name, desc, pattern in [("CONTINUOUS", "Solid line", []), ("DASHED", "Dashed __ __", [0.5, -0.25]),
                                ("HIDDEN", "Hidden _ _ _", [0.25, -0.125])]:
        w.put("  0\nLTYPE\n  2\n%s\n 70\n0\n  3\n%s\n 72\n65\n 73\n%d\n 40\n%.3f\n" %
              (name, desc, len(pattern), sum(abs(p) for p in pattern)))
        for p in pattern:
            w.put(" 49\n%.3f\n" % p)
    w.put("  0\nENDTAB\n")
    w.put("  0\nTABLE\n  2\nLAYER\n 70\n%d\n" % (LAYERS + 1))
    w.put("  0\nLAYER\n  2\n0\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n")
    for i in range(LAYERS):
        linetype = ("CONTINUOUS", "DASHED", "HIDDEN")[i % 3]
        w.put("  0\nLAYER\n  2\n%s\n 70\n0\n 62\n%d\n  6\n%s\n" % (layer_name(i), 1 + rng.randrange(254), linetype))
    w.put("  0\nENDTAB\n  0\nENDSEC\n")


def layer_name(i):
    return "L%02d_%s" % (i, ("Walls", "Roads", "Pipes", "Cables", "Trees", "Notes", "Fences", "Kerbs")[i % 8])


def blocks(w):
    w.put("  0\nSECTION\n  2\nBLOCKS\n")
    # The layout blocks every R2000 drawing has.
    for name in ("*Model_Space", "*Paper_Space"):
        w.put("  0\nBLOCK\n  5\n%s\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockBegin\n  2\n%s\n 70\n0\n"
              " 10\n0.0\n 20\n0.0\n 30\n0.0\n  3\n%s\n  1\n\n" % (w.next_handle(), name, name))
        w.put("  0\nENDBLK\n  5\n%s\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockEnd\n" % w.next_handle())

    def begin(name):
        w.put("  0\nBLOCK\n  5\n%s\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockBegin\n  2\n%s\n 70\n0\n"
              " 10\n0.0\n 20\n0.0\n 30\n0.0\n  3\n%s\n  1\n\n" % (w.next_handle(), name, name))

    def end():
        w.put("  0\nENDBLK\n  5\n%s\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockEnd\n" % w.next_handle())

    # Fixture: five entities on layer "0", 4 x 4 units.
    begin("Fixture")
    head(w, "LINE", "0", "AcDbLine")
    w.put(" 10\n-2.0\n 20\n0.0\n 30\n0.0\n 11\n2.0\n 21\n0.0\n 31\n0.0\n")
    head(w, "LWPOLYLINE", "0", "AcDbPolyline")
    w.put(" 90\n4\n 70\n1\n 10\n-1.0\n 20\n-1.0\n 10\n1.0\n 20\n-1.0\n 10\n1.0\n 20\n1.0\n 10\n-1.0\n 20\n1.0\n")
    head(w, "ARC", "0", "AcDbCircle")
    w.put(" 10\n0.0\n 20\n0.0\n 30\n0.0\n 40\n1.5\n100\nAcDbArc\n 50\n0.0\n 51\n90.0\n")
    head(w, "POINT", "0", "AcDbPoint")
    w.put(" 10\n0.0\n 20\n0.0\n 30\n0.0\n")
    head(w, "TEXT", "0", "AcDbText")
    w.put(" 10\n-1.5\n 20\n1.5\n 30\n0.0\n 40\n0.5\n  1\nFX\n100\nAcDbText\n")
    end()
    # Cluster: four Fixtures and a frame, 20 x 20 units.
    begin("Cluster")
    head(w, "LWPOLYLINE", "0", "AcDbPolyline")
    w.put(" 90\n4\n 70\n1\n 10\n-10.0\n 20\n-10.0\n 10\n10.0\n 20\n-10.0\n 10\n10.0\n 20\n10.0\n 10\n-10.0\n 20\n10.0\n")
    for x, y, rot in ((-5, -5, 0), (5, -5, 90), (5, 5, 180), (-5, 5, 270)):
        head(w, "INSERT", "0", "AcDbBlockReference")
        w.put("  2\nFixture\n 10\n%.1f\n 20\n%.1f\n 30\n0.0\n 50\n%.1f\n" % (x, y, rot))
    end()
    w.put("  0\nENDSEC\n")


def entities(w, rng, scale):
    counts = {k: int(round(v * scale)) for k, v in COUNTS.items()}
    # Interleave the kinds as a drawing would hold them: a schedule of kinds
    # shuffled once.
    schedule = []
    for kind, n in counts.items():
        schedule.extend([kind] * n)
    rng.shuffle(schedule)

    w.put("  0\nSECTION\n  2\nENTITIES\n")
    coords = 0
    features = 0
    rnd = rng.random
    for kind in schedule:
        layer = layer_name(rng.randrange(LAYERS))
        x = rnd() * EXTENT
        y = rnd() * EXTENT
        if kind == "LINE":
            head(w, "LINE", layer, "AcDbLine")
            # Two-dimensional: the z codes are left out, as many writers do.
            w.put(" 10\n%.3f\n 20\n%.3f\n 11\n%.3f\n 21\n%.3f\n" %
                  (x, y, x + rnd() * 50 - 25, y + rnd() * 50 - 25))
            coords += 2
            features += 1
        elif kind == "LWPOLYLINE":
            n = 3 + rng.randrange(6)
            closed = rnd() < 0.3
            bulges = rnd() < 0.1
            head(w, "LWPOLYLINE", layer, "AcDbPolyline")
            w.put(" 90\n%d\n 70\n%d\n" % (n, 1 if closed else 0))
            px, py = x, y
            for i in range(n):
                w.put(" 10\n%.3f\n 20\n%.3f\n" % (px, py))
                if bulges and i % 2 == 0:
                    w.put(" 42\n0.5\n")
                px += rnd() * 20 - 10
                py += rnd() * 20 - 10
            # Segment i starts at vertex i; a bulge of 0.5 (106 degrees)
            # makes its segment an arc of 22 steps.
            segments = n if closed else n - 1
            arcs = (segments + 1) // 2 if bulges else 0
            coords += 1 + (segments - arcs) + arcs * 22
            features += 1
        elif kind == "CIRCLE":
            head(w, "CIRCLE", layer, "AcDbCircle")
            w.put(" 10\n%.3f\n 20\n%.3f\n 30\n0.0\n 40\n%.3f\n" % (x, y, 0.5 + rnd() * 5))
            coords += 73
            features += 1
        elif kind == "ARC":
            start = rng.randrange(360)
            sweep = 10 + rng.randrange(170)
            head(w, "ARC", layer, "AcDbCircle")
            w.put(" 10\n%.3f\n 20\n%.3f\n 30\n0.0\n 40\n%.3f\n100\nAcDbArc\n 50\n%d.0\n 51\n%d.0\n" %
                  (x, y, 0.5 + rnd() * 10, start, (start + sweep) % 360))
            coords += 1 + min(72, max(2, -(-sweep * 72 // 360)))
            features += 1
        elif kind == "TEXT":
            head(w, "TEXT", layer, "AcDbText")
            w.put(" 10\n%.3f\n 20\n%.3f\n 30\n0.0\n 40\n%.2f\n  1\nItem %d\n 50\n%d.0\n100\nAcDbText\n" %
                  (x, y, 0.5 + rnd() * 2, rng.randrange(100000), rng.randrange(360)))
            coords += 1
            features += 1
        elif kind == "POINT":
            head(w, "POINT", layer, "AcDbPoint")
            w.put(" 10\n%.3f\n 20\n%.3f\n 30\n%.3f\n" % (x, y, rnd() * 10))
            coords += 1
            features += 1
        elif kind == "HATCH":
            s = 2 + rnd() * 20
            hole = rnd() < 0.5
            head(w, "HATCH", layer, "AcDbHatch")
            w.put(" 10\n0.0\n 20\n0.0\n 30\n0.0\n210\n0.0\n220\n0.0\n230\n1.0\n  2\nSOLID\n 70\n1\n 71\n0\n"
                  " 91\n%d\n" % (2 if hole else 1))
            w.put(" 92\n3\n 72\n0\n 73\n1\n 93\n4\n 10\n%.3f\n 20\n%.3f\n 10\n%.3f\n 20\n%.3f\n"
                  " 10\n%.3f\n 20\n%.3f\n 10\n%.3f\n 20\n%.3f\n 97\n0\n" %
                  (x, y, x + s, y, x + s, y + s, x, y + s))
            coords += 5
            if hole:
                q = s / 4
                w.put(" 92\n18\n 72\n0\n 73\n1\n 93\n4\n 10\n%.3f\n 20\n%.3f\n 10\n%.3f\n 20\n%.3f\n"
                      " 10\n%.3f\n 20\n%.3f\n 10\n%.3f\n 20\n%.3f\n 97\n0\n" %
                      (x + q, y + q, x + 3 * q, y + q, x + 3 * q, y + 3 * q, x + q, y + 3 * q))
                coords += 5
            w.put(" 75\n0\n 76\n1\n 98\n0\n")
            features += 1
        else:
            what, block = kind.split()
            head(w, "INSERT", layer, "AcDbBlockReference")
            w.put("  2\n%s\n 10\n%.3f\n 20\n%.3f\n 30\n0.0\n" % (block, x, y))
            copies = 1
            if rnd() < 0.3:
                w.put(" 41\n%.2f\n 42\n%.2f\n" % (0.5 + rnd() * 2, 0.5 + rnd() * 2))
            if rnd() < 0.5 or what == "ARRAY":
                w.put(" 50\n%d.0\n" % rng.randrange(360))
            if what == "ARRAY":
                spacing = 6.0 if block == "Fixture" else 25.0
                w.put(" 70\n%d\n 71\n%d\n 44\n%.1f\n 45\n%.1f\n" % (ARRAY_SIDE, ARRAY_SIDE, spacing, spacing))
                copies = ARRAY_SIDE * ARRAY_SIDE
            per_copy = FIXTURE_FEATURES if block == "Fixture" else CLUSTER_FEATURES
            # Fixture: line 2, ring 5, 90-degree arc 19, point 1, text 1.
            per_coords = 28 if block == "Fixture" else 4 * 28 + 5
            features += copies * per_copy
            coords += copies * per_coords
    w.put("  0\nENDSEC\n  0\nEOF\n")
    return len(schedule), features, coords


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_big_dxf.py OUT.dxf [SCALE]")
    scale = float(sys.argv[2]) if len(sys.argv) == 3 else 1.0
    rng = random.Random(20261219)
    with open(sys.argv[1], "w", newline="\n", encoding="ascii") as out:
        w = Writer(out)
        header_and_tables(w, rng)
        blocks(w)
        n, features, coords = entities(w, rng, scale)
        w.flush()
    print("%s: %d bytes, %d model-space entities drawing %d features of %d coordinates" %
          (sys.argv[1], w.size, n, features, coords), file=sys.stderr)


if __name__ == "__main__":
    main()
