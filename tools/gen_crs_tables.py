#!/usr/bin/env python3
"""Generates src/data/crs/crs_tables.cpp: the extra EPSG table and the ESRI table.

The codes and their kinds come from the proj.db of the installed PROJ data
(read with sqlite3); the PROJ.4 texts are written by the PROJ library itself
(through ctypes), the same way the program writes the texts of the library's
own EPSG table at run time:

  - the system is bound to WGS 84 when the library knows how (+towgs84=);
  - otherwise, when the datum has Helmert transformations to WGS 84, through
    the first of them in the library's order of preference;
  - "+type=crs", "+wktext" and "+nadgrids=@null" are dropped; a text that still
    names a file or grid, or that the library does not build again from the
    text alone, is left out.

Usage:
  python3 tools/gen_crs_tables.py [--db /usr/share/proj/proj.db] > src/data/crs/crs_tables.cpp
A summary (counts, codes the database lacks) goes to standard error.
"""

import argparse
import ctypes
import ctypes.util
import sqlite3
import sys

# Codes of the extra EPSG table: systems newer than many EPSG tables that
# PROJ.4-style libraries carry.
EXTRA_EPSG_RANGES = """
9039-9040, 9053-9057, 9059-9069, 9072, 9075, 9140-9141, 9148-9150, 9153-9159,
9191, 9205-9218, 9221-9222, 9248-9254, 9265, 9271-9273, 9284-9285, 9294-9297,
9299-9300, 9309, 9311, 9333, 9354, 9356-9360, 9364, 9367, 9372-9373, 9377, 9380,
9384, 9387, 9391, 9403-9407, 9453, 9456, 9470, 9473-9482, 9487-9494, 9498, 9547,
9549, 9674, 9678, 9680, 9696-9699, 9702, 9709, 9712-9713, 9716, 9739, 9741,
9748-9749, 9755, 9758, 9761, 9763, 9766, 9777, 9779, 9782, 9784, 9793-9794,
9821-9866, 9869, 9871, 9874-9875, 9880, 9895, 9939, 9943, 9945, 9947, 9964,
9967, 9969, 9972, 9974, 9977, 9990, 10158, 10160, 10175, 10178, 10183, 10185,
10188, 10191, 10194, 10196, 10199, 10204, 10207, 10209, 10212, 10214, 10217,
10219, 10222, 10224, 10227, 10229, 10235, 10237, 10240, 10249-10250, 10252,
10254, 10256, 10258, 10260, 10262, 10265-10266, 10268, 10270, 10272, 10275,
10277, 10280, 10284-10291, 10299, 10305-10307, 10310, 10312, 10314-10317,
10328-10329, 10345-10346, 10414, 10448-10465, 10468, 10471, 10475, 10477, 10481,
10516, 10571, 10592, 10594, 10596, 10598, 10601, 10603, 10606, 10623, 10626,
10628, 10632, 10636, 10639, 10641, 10665, 10671, 10673-10674, 10690, 10699,
10702, 10725-10729, 10731-10733, 10736, 10739, 10744-10745, 10758-10759, 10762,
10773, 10781, 10785, 10791-10795, 10800-10802, 10807, 10820, 10831, 10833,
10836-10837, 10849, 10851, 10857, 10860, 10863, 10875, 10892, 10898-10899,
10910-10917, 10921-10926, 10941-10949, 10952, 10956, 10959, 10968, 10979-10987,
11012-11027, 11043, 11114-11118, 20002, 27701-27707
"""

# Texts fixed by hand: the customary PROJ.4 form of these systems, kept as they
# are whether or not the database has the code.
FIXED_EPSG = {
    9039: "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +units=m +no_defs",
    9053: "+proj=longlat +ellps=WGS84 +no_defs",
    9054: "+proj=longlat +ellps=WGS84 +no_defs",
    9055: "+proj=longlat +ellps=WGS84 +no_defs",
    9056: "+proj=longlat +ellps=WGS84 +no_defs",
    9057: "+proj=longlat +ellps=WGS84 +no_defs",
    9205: "+proj=tmerc +lat_0=0 +lon_0=103 +k=0.9999 +x_0=500000 +y_0=0 +ellps=WGS84 "
          "+towgs84=-191.90441429,-39.30318279,-111.45032835,0.00928836,-0.01975479,0.00427372,0.252906278 "
          "+units=m +no_defs",
    9311: "+proj=laea +R_A +lat_0=45 +lon_0=-100 +x_0=0 +y_0=0 +ellps=clrk66 +units=m +no_defs",
    9354: "+proj=stere +lat_0=-90 +lat_ts=-65 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
    9474: "+proj=longlat +a=6378136 +rf=298.257839303 +no_defs",
    9748: "+proj=tmerc +lat_0=30.5 +lon_0=-85.8333333333333 +k=0.99996 +x_0=200000.0001016 +y_0=0 "
          "+ellps=GRS80 +units=us-ft +no_defs",
    10258: "+proj=lcc +lat_1=56 +k_0=1 +lat_0=55 +lon_0=10.37775 +x_0=0 +y_0=0 +a=6377019.27 +rf=300 "
           "+units=m +no_defs",
    10980: "+proj=lcc +lat_1=28 +lat_0=28 +lon_0=-90 +k_0=0.9996 +x_0=1600200 +y_0=533400 +ellps=GRS80 "
           "+units=ft +no_defs",
    20002: "+proj=tmerc +lat_0=53.35 +lon_0=-2.55 +k=1 +x_0=171975.9382 +y_0=116744.6938 +ellps=GRS80 "
           "+units=m +no_defs",
    27701: "+proj=aeqd +lat_0=8.5 +lon_0=21.5 +x_0=5621452.02 +y_0=5990638.423 +datum=WGS84 +units=m +no_defs",
}

# The ESRI projected systems wanted: this range of codes.
ESRI_MIN, ESRI_MAX = 2181, 112101

# Fixed ESRI texts: Web Mercator in its plain spherical form.
FIXED_ESRI = {
    102113: "+proj=merc +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +R=6378137 +units=m +no_defs",
}

# proj.h enumerations (stable across PROJ 6 to 9).
PJ_CATEGORY_CRS = 3
PJ_TYPE_GEOCENTRIC_CRS = 10
PJ_TYPE_GEOGRAPHIC_2D_CRS = 12
PJ_TYPE_GEOGRAPHIC_3D_CRS = 13
PJ_TYPE_PROJECTED_CRS = 15
PJ_TYPE_TRANSFORMATION = 22
PJ_PROJ_4 = 1
PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID = 1
PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION = 1
PROJ_INTERMEDIATE_CRS_USE_NEVER = 2

REFUSED_KEYS = ("catalog", "init", "file", "step", "model")


def parse_ranges(text):
    codes = []
    for part in text.replace("\n", " ").split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a, b = part.split("-")
            codes.extend(range(int(a), int(b) + 1))
        else:
            codes.append(int(part))
    return codes


class Proj:
    def __init__(self, db_path):
        name = ctypes.util.find_library("proj")
        if not name:
            sys.exit("the PROJ library was not found")
        lib = ctypes.CDLL(name)
        P = ctypes.c_void_p
        sigs = {
            "proj_context_create": (P, []),
            "proj_context_set_database_path": (ctypes.c_int, [P, ctypes.c_char_p, P, P]),
            "proj_context_set_enable_network": (ctypes.c_int, [P, ctypes.c_int]),
            "proj_log_level": (ctypes.c_int, [P, ctypes.c_int]),
            "proj_create_from_database": (P, [P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int, P]),
            "proj_get_type": (ctypes.c_int, [P]),
            "proj_crs_create_bound_crs_to_WGS84": (P, [P, P, P]),
            "proj_as_proj_string": (ctypes.c_char_p, [P, P, ctypes.c_int, P]),
            "proj_crs_get_geodetic_crs": (P, [P, P]),
            "proj_create_operation_factory_context": (P, [P, P]),
            "proj_operation_factory_context_set_grid_availability_use": (None, [P, P, ctypes.c_int]),
            "proj_operation_factory_context_set_spatial_criterion": (None, [P, P, ctypes.c_int]),
            "proj_operation_factory_context_set_allow_use_intermediate_crs": (None, [P, P, ctypes.c_int]),
            "proj_operation_factory_context_destroy": (None, [P]),
            "proj_create_operations": (P, [P, P, P, P]),
            "proj_list_get_count": (ctypes.c_int, [P]),
            "proj_list_get": (P, [P, P, ctypes.c_int]),
            "proj_list_destroy": (None, [P]),
            "proj_coordoperation_get_towgs84_values": (ctypes.c_int, [P, P, ctypes.POINTER(ctypes.c_double),
                                                                      ctypes.c_int, ctypes.c_int]),
            "proj_crs_create_bound_crs": (P, [P, P, P, P]),
            "proj_destroy": (None, [P]),
            "proj_create": (P, [P, ctypes.c_char_p]),
        }
        for fn, (res, args) in sigs.items():
            f = getattr(lib, fn)
            f.restype = res
            f.argtypes = args
        self.lib = lib
        self.ctx = lib.proj_context_create()
        lib.proj_log_level(self.ctx, 0)
        lib.proj_context_set_enable_network(self.ctx, 0)
        lib.proj_context_set_database_path(self.ctx, db_path.encode(), None, None)
        self.wgs84 = lib.proj_create_from_database(self.ctx, b"EPSG", b"4326", PJ_CATEGORY_CRS, 0, None)

    def builds(self, text):
        obj = self.lib.proj_create(self.ctx, (text + " +type=crs").encode())
        if not obj:
            return False
        self.lib.proj_destroy(obj)
        return True

    def export(self, obj):
        s = self.lib.proj_as_proj_string(self.ctx, obj, PJ_PROJ_4, None)
        return s.decode() if s else None

    def helmert_bound(self, crs):
        lib, ctx = self.lib, self.ctx
        geod = lib.proj_crs_get_geodetic_crs(ctx, crs)
        if not geod:
            return None
        factory = lib.proj_create_operation_factory_context(ctx, None)
        lib.proj_operation_factory_context_set_grid_availability_use(
            ctx, factory, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID)
        lib.proj_operation_factory_context_set_spatial_criterion(
            ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION)
        lib.proj_operation_factory_context_set_allow_use_intermediate_crs(
            ctx, factory, PROJ_INTERMEDIATE_CRS_USE_NEVER)
        ops = lib.proj_create_operations(ctx, geod, self.wgs84, factory)
        lib.proj_operation_factory_context_destroy(factory)
        lib.proj_destroy(geod)
        if not ops:
            return None
        bound = None
        values = (ctypes.c_double * 7)()
        for i in range(lib.proj_list_get_count(ops)):
            op = lib.proj_list_get(ctx, ops, i)
            if not op:
                continue
            if (lib.proj_get_type(op) == PJ_TYPE_TRANSFORMATION and
                    lib.proj_coordoperation_get_towgs84_values(ctx, op, values, 7, 0)):
                bound = lib.proj_crs_create_bound_crs(ctx, crs, self.wgs84, op)
            lib.proj_destroy(op)
            if bound:
                break
        lib.proj_list_destroy(ops)
        return bound

    def text(self, auth, code, kinds):
        lib, ctx = self.lib, self.ctx
        crs = lib.proj_create_from_database(ctx, auth.encode(), str(code).encode(), PJ_CATEGORY_CRS, 0, None)
        if not crs:
            return None
        try:
            if lib.proj_get_type(crs) not in kinds:
                return None
            bound = lib.proj_crs_create_bound_crs_to_WGS84(ctx, crs, None)
            text = clean(self.export(bound or crs))
            if bound:
                lib.proj_destroy(bound)
            if text and "+towgs84=" not in text and "+datum=" not in text:
                helmert = self.helmert_bound(crs)
                if helmert:
                    better = clean(self.export(helmert))
                    lib.proj_destroy(helmert)
                    if better:
                        text = better
            if text and not self.builds(text):
                return None
            return text
        finally:
            lib.proj_destroy(crs)


def refused(key, value):
    k = key.lower()
    if "grid" in k or k in REFUSED_KEYS or (k == "proj" and value.lower() == "pipeline"):
        return True
    return ".." in value or "/" in value or "\\" in value


def clean(exported):
    if not exported:
        return None
    words = []
    for w in exported.split():
        bare = w.lstrip("+")
        if bare in ("type=crs", "wktext", "nadgrids=@null"):
            continue
        key, _, value = bare.partition("=")
        if refused(key, value):
            return None
        words.append("+" + bare)
    return " ".join(words) if words else None


def cxx_string(s):
    # A string_view literal: its length is known without scanning the text,
    # which keeps the constant tables cheap for the compiler.
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"sv'


def emit(out, name, rows):
    out.append(f"constexpr CodeDefinition {name}[] = {{")
    for code, text in rows:
        out.append(f"    {{{code}, {cxx_string(text)}}},")
    out.append("};")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", default="/usr/share/proj/proj.db")
    args = ap.parse_args()

    db = sqlite3.connect(args.db)
    meta = dict(db.execute("SELECT key, value FROM metadata"))
    epsg_in_db = set()
    for table in ("geodetic_crs", "projected_crs"):
        for (code,) in db.execute(f"SELECT code FROM {table} WHERE auth_name = 'EPSG'"):
            if str(code).isdigit():
                epsg_in_db.add(int(code))
    esri_codes = sorted(int(c) for (c,) in db.execute(
        "SELECT code FROM projected_crs WHERE auth_name = 'ESRI'") if str(c).isdigit())

    proj = Proj(args.db)
    epsg_kinds = (PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_GEOGRAPHIC_3D_CRS, PJ_TYPE_PROJECTED_CRS, PJ_TYPE_GEOCENTRIC_CRS)

    extra_rows, lacking = [], []
    for code in parse_ranges(EXTRA_EPSG_RANGES):
        text = FIXED_EPSG.get(code)
        if text is None and code in epsg_in_db:
            text = proj.text("EPSG", code, epsg_kinds)
        if text is None:
            lacking.append(code)
            continue
        extra_rows.append((code, text))

    esri_rows, esri_skipped = [], []
    for code in esri_codes:
        if not (ESRI_MIN <= code <= ESRI_MAX):
            continue
        text = FIXED_ESRI.get(code) or proj.text("ESRI", code, (PJ_TYPE_PROJECTED_CRS,))
        if text is None or "+proj=longlat" in text or "+proj=geocent" in text:
            esri_skipped.append(code)
            continue
        esri_rows.append((code, text))
    for code, text in FIXED_ESRI.items():
        if code not in dict(esri_rows):
            esri_rows.append((code, text))
    extra_rows.sort()
    esri_rows.sort()

    out = [
        "// Generated by tools/gen_crs_tables.py from proj.db "
        f"(EPSG {meta.get('EPSG.VERSION', '?')}, ESRI {meta.get('ESRI.VERSION', '?')}, "
        f"PROJ {meta.get('PROJ.VERSION', '?')}). Do not edit; regenerate.",
        "// clang-format off",
        '#include "data/crs/crs_tables.hpp"',
        "",
        "#include <algorithm>",
        "",
        "namespace orvella::data::crs {",
        "",
        "namespace {",
        "",
        "using namespace std::string_view_literals;",
        "",
    ]
    emit(out, "kExtraEpsg", extra_rows)
    out.append("")
    emit(out, "kEsri", esri_rows)
    out += [
        "",
        "std::optional<std::string_view> find(std::span<const CodeDefinition> table, std::uint32_t code) {",
        "    auto it = std::lower_bound(table.begin(), table.end(), code,",
        "                               [](const CodeDefinition& row, std::uint32_t c) { return row.code < c; });",
        "    if (it == table.end() || it->code != code) return std::nullopt;",
        "    return it->proj;",
        "}",
        "",
        "}  // namespace",
        "",
        "std::span<const CodeDefinition> extra_epsg_definitions() { return kExtraEpsg; }",
        "std::span<const CodeDefinition> esri_definitions() { return kEsri; }",
        "",
        "std::optional<std::string_view> extra_epsg_definition(std::uint32_t code) {",
        "    return find(kExtraEpsg, code);",
        "}",
        "",
        "std::optional<std::string_view> esri_definition(std::uint32_t code) { return find(kEsri, code); }",
        "",
        "}  // namespace orvella::data::crs",
    ]
    print("\n".join(out))

    print(f"extra EPSG rows: {len(extra_rows)}; codes without a text: {len(lacking)}", file=sys.stderr)
    print("  " + " ".join(str(c) for c in lacking), file=sys.stderr)
    print(f"ESRI rows: {len(esri_rows)}; left out: {len(esri_skipped)}", file=sys.stderr)
    if esri_skipped:
        print("  " + " ".join(str(c) for c in esri_skipped), file=sys.stderr)
    methods = {}
    for _, text in esri_rows:
        m = next((w[6:] for w in text.split() if w.startswith("+proj=")), "")
        methods[m] = methods.get(m, 0) + 1
    print("  ESRI methods: " + ", ".join(f"{m} {n}" for m, n in sorted(methods.items(), key=lambda x: -x[1])),
          file=sys.stderr)


if __name__ == "__main__":
    main()
