#!/usr/bin/env python3
"""A stand-in for `ogrinfo -json` on GDAL older than 3.7.

The GDAL vector bridge lists a file's layers with `ogrinfo -json -ro -so -nomd
PATH`, which GDAL 3.7 added. On an older GDAL this script, installed as
`ogrinfo` in a folder that ORVELLA_GDAL_BIN names (beside links to the real
`ogr2ogr`), runs the real ogrinfo's text summary and prints the members of the
JSON listing the bridge reads: per layer "name", "featureCount" and
"geometryFields" (its "type" and "coordinateSystem"). Any other call is handed
to the real ogrinfo unchanged.
"""
import json
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.realpath(__file__))


def real_ogrinfo():
    for folder in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep) + ["/usr/bin", "/usr/local/bin"]:
        if not os.path.isabs(folder) or os.path.realpath(folder) == here:
            continue
        candidate = os.path.join(folder, "ogrinfo")
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK) and \
                os.path.realpath(candidate) != os.path.realpath(__file__):
            return candidate
    sys.stderr.write("ERROR 1: the real ogrinfo was not found\n")
    sys.exit(1)


def geometry_type(text):
    text = text.strip()
    if text.startswith("Unknown"):
        return "Geometry"
    return text.replace("3D ", "").replace(" ", "")


def listing(path):
    run = subprocess.run([real_ogrinfo(), "-ro", "-so", "-al", "-nomd", path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        sys.exit(run.returncode)
    layers, layer, lines = [], None, run.stdout.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("Layer name: "):
            layer = {"name": line[len("Layer name: "):], "geometryFields": []}
            layers.append(layer)
        elif layer is None:
            continue
        elif line.startswith("Geometry: ") and not layer["geometryFields"]:
            kind = line[len("Geometry: "):]
            if kind.strip() != "None":
                layer["geometryFields"].append({"type": geometry_type(kind), "coordinateSystem": None})
        elif line.startswith("Feature Count: "):
            layer["featureCount"] = int(line[len("Feature Count: "):])
        elif line.startswith("Layer SRS WKT:") and layer["geometryFields"]:
            following = lines[i + 1] if i + 1 < len(lines) else "(unknown)"
            if following.strip() != "(unknown)":
                layer["geometryFields"][0]["coordinateSystem"] = {"wkt": following.strip()}
    return {"layers": layers}


def main(args):
    if "-json" not in args:
        os.execv(real_ogrinfo(), ["ogrinfo"] + args)
    paths = [a for a in args if not a.startswith("-")]
    if len(paths) != 1:
        sys.stderr.write("ERROR 1: one path expected\n")
        return 1
    json.dump(listing(paths[0]), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
