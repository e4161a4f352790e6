#!/usr/bin/env bash
# Opens small files crafted to make readers allocate far more than their size
# (sparse GeoJSON schemas, a wide CSV header over short lines, one TopoJSON arc
# named many times, workbook cells repeating or sharing one long text, a large
# GeoJSON cut short) with our reader and with GDAL's ogr2ogr, and prints for
# each side how it ended, its wall time and its peak memory.
#
#   bench/data/io/hostile_vs_gdal.sh [BUILD_DIR]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree). Each process runs once, under an address-space
# cap of CAP_MB (default 6144) and a time limit of LIMIT_S seconds (default
# 120), so a reader that would take the machine ends instead ("killed" or
# "out of memory" in the table). The inputs are generated into a temporary
# folder (python3 builds the workbooks) and removed afterwards.
#
# Like with like: ours is bench_read_vector_tool IN (io::open_path, the road
# every file the application opens takes); GDAL's is ogr2ogr -f Memory, which
# reads every feature into an in-memory layer. Both are whole processes timed
# by /usr/bin/time.
#
# Measured 2026-12-17, GDAL 3.6.2, one run each, pinned to four cores
# (taskset -c 4-7) while other work ran on the rest of the machine. Wall
# seconds and peak RSS in MiB; every one of ours ends with an error naming the
# limit it would pass (the sheet area for numbers.ods).
#
#                                  ours                GDAL
#   sparse-8k.geojson   (468 KB)   0.04 s     15       3.90 s   1030   read
#   sparse-16k.geojson  (943 KB)   0.05 s     17      14.40 s   3964   read
#   wide.csv            (7.6 MB)   0.33 s     77       0.79 s    131   read
#   arcs.topojson       (653 KB)   0.74 s     85       2.65 s    660   read
#   cut.geojson         (224 MB)   6.32 s    556       4.90 s     49   error
#   shared.xlsx          (33 KB)   0.32 s     59      24.65 s   6010   out of memory
#   repeated.xlsx       (523 KB)  11.02 s    433      13.49 s   1262   read
#   text-repeat.ods     (1.9 KB)   0.07 s     18       0.12 s     43   read
#   numbers.ods          (768 B)   0.03 s     14       0.08 s     43   read
#
# GDAL fails a cut-short GeoJSON while it streams; ours builds the features
# first and fails at the missing end (one more pass finds the JSON reader's
# message without building anything). Most of repeated.xlsx's time and memory
# is inflating and parsing its 220 MB sheet part up to the cell limit.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
cap_mb=${CAP_MB:-6144}
limit_s=${LIMIT_S:-120}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_read_vector_tool)
need_program ogr2ogr gdal-bin
need_program /usr/bin/time time
need_program python3 python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
def put(name, text):
    with open(os.path.join(out, name), "w") as f:
        f.write(text)
def sparse(n):
    feats = ",".join('{"type":"Feature","properties":{"k%d":1},"geometry":null}' % i for i in range(n))
    return '{"type":"FeatureCollection","features":[' + feats + ']}'
put("sparse-8k.geojson", sparse(8000))
put("sparse-16k.geojson", sparse(16000))
put("wide.csv", ",".join("c%d" % i for i in range(1000000)) + "\n" + "x\n" * 400)
arc = ",".join("[%d,%d]" % (i, i % 7) for i in range(1000))
lines = ",".join('{"type":"LineString","arcs":[0]}' for _ in range(20000))
put("arcs.topojson", '{"type":"Topology","arcs":[[' + arc + ']],"objects":{"a":{"type":"GeometryCollection","geometries":[' + lines + ']}}}')
feature = '{"type":"Feature","properties":{"name":"a place","pop":12345},"geometry":{"type":"Point","coordinates":[12.5,41.9]}}'
with open(os.path.join(out, "cut.geojson"), "w") as f:
    f.write('{"type":"FeatureCollection","features":[')
    block = ",".join([feature] * 10000)
    for i in range(200):
        f.write(("," if i else "") + block)
    f.write("]")  # the closing brace left out

def book(name, parts):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, text in parts:
            z.writestr(part, text)
ct = '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>'
rels = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'
wb = '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
wbrels = '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>'
def xlsx(name, sheet_data, strings):
    sheet = '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + sheet_data + '</sheetData></worksheet>'
    sst = '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' + "".join("<si><t>%s</t></si>" % s for s in strings) + '</sst>'
    book(name, [("[Content_Types].xml", ct), ("_rels/.rels", rels), ("xl/workbook.xml", wb),
                ("xl/_rels/workbook.xml.rels", wbrels), ("xl/worksheets/sheet1.xml", sheet), ("xl/sharedStrings.xml", sst)])
def col(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s
rows = '<row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c><c r="B1" t="inlineStr"><is><t>note</t></is></c></row>'
rows += "".join('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" t="s"><v>0</v></c></row>' % (r, r, r, r) for r in range(2, 2002))
xlsx("shared.xlsx", rows, ["y" * (10 << 20)])
xlsx("repeated.xlsx", '<row r="1">' + '<c r="A1"><v>1</v></c>' * 10000000 + '</row>', ["unused"])
ods_ct = '<?xml version="1.0"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="S">%s</table:table></office:spreadsheet></office:body></office:document-content>'
man = '<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>'
def ods(name, table):
    book(name, [("mimetype", "application/vnd.oasis.opendocument.spreadsheet"), ("content.xml", ods_ct % table), ("META-INF/manifest.xml", man)])
ods("text-repeat.ods", '<table:table-row><table:table-cell office:value-type="string"><text:p>h</text:p></table:table-cell></table:table-row>'
    '<table:table-row table:number-rows-repeated="100"><table:table-cell table:number-columns-repeated="100" office:value-type="string" office:string-value="' + "z" * (1 << 20) + '"/></table:table-row>')
ods("numbers.ods", '<table:table-row><table:table-cell office:value-type="string"><text:p>h</text:p></table:table-cell></table:table-row>'
    '<table:table-row table:number-rows-repeated="20000"><table:table-cell table:number-columns-repeated="1000" office:value-type="float" office:value="1"/></table:table-row>')
PY

# run FILE COMMAND...: one capped, time-limited run; prints "outcome wall_s peak_MiB".
run() {
  local status=0
  ( ulimit -v $((cap_mb * 1024)); exec timeout "$limit_s" /usr/bin/time -f '%e %M' -o "$work/time.txt" "${@:2}" ) \
    > "$work/out.txt" 2> "$work/err.txt" || status=$?
  local outcome
  if [ "$status" = 124 ]; then
    outcome="killed after ${limit_s} s"
  elif grep -qi 'bad_alloc\|out of memory\|not enough memory\|cannot allocate' "$work/err.txt" "$work/out.txt"; then
    outcome="out of memory"
  elif [ "$status" != 0 ]; then
    outcome="error: $(grep -v '^Command\|^ERROR 1: Failed to create\|^$' "$work/err.txt" | head -1 | sed "s|$work/||g")"
  else
    outcome="read: $(grep -m1 '^features\|Feature Count' "$work/out.txt" || echo done)"
  fi
  read -r wall peak < <(tail -n 1 "$work/time.txt" 2>/dev/null || echo "- 0")
  printf '%8s s %7.0f MiB  %s\n' "$wall" "$((peak / 1024))" "${outcome:0:110}"
}

echo "$(ogr2ogr --version); cap ${cap_mb} MiB of address space, ${limit_s} s per run"
for f in sparse-8k.geojson sparse-16k.geojson wide.csv arcs.topojson cut.geojson shared.xlsx repeated.xlsx \
         text-repeat.ods numbers.ods; do
  echo "== $f ($(du -h --apparent-size "$work/$f" | cut -f1)) =="
  printf '  ours  '; run "$f" "$tool" "$work/$f"
  printf '  GDAL  '; run "$f" ogr2ogr -f Memory /vsimem/x "$work/$f"
done
