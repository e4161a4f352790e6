#!/usr/bin/env bash
# Reads one view of the 1,000,000-row polygon table of the test server
# (public.parcels: squares on a 1000 x 1000 grid over lon 10..20, lat 40..50,
# five attributes, a GiST index) with the program's PostGIS layer source and
# with GDAL's ogr2ogr into its in-memory driver, as whole processes, for the
# whole table and for a box holding a fifth of it; prints wall time and peak
# memory of each side and the ratio of the medians.
#
#   bench/data/postgis/view_vs_ogr2ogr.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); RUNS (default 5) may also be given
# as an environment variable. The script starts its own server with
# tests/tools/postgres_fixture.sh in a temporary folder and stops it at the
# end; PGFIX_DIR names the folder of a running one to use instead (left
# running).
#
# Like with like:
# - Both sides connect over TCP to 127.0.0.1 as the fixture's login, with
#   libpq's default TLS choice (prefer: TLS on), and read every attribute and
#   the geometry of each matching row into memory.
# - Ours: bench_view_tool HOST PORT gis parcels [BOX] binary|text: connect,
#   find the table, open it as a layer source, one query of up to 2,000,000
#   features (the whole table) or of the box, the result values in binary or
#   in text.
# - ogr2ogr -f Memory /vsimem/x PG:"..." parcels, with -spat BOX for the box.
# - The box is 10.001 40.001 11.999 49.999: exactly 200,000 squares meet it.
#   Both sides must read the count ogrinfo gives (ours: complete).
# - ogr2ogr's two reads checked once, untimed, into GeoPackage files whose
#   counts must be ogrinfo's; one untimed whole and box read by each side
#   (the server's cache warm for both); then RUNS rounds alternating ours binary, ours
#   text, ogr2ogr; medians with min and max.
# - "feature bytes" is the memory the features ours read hold (records,
#   vertices, attributes), counted by the tool; the goal is a peak under
#   twice that.
#
# Measured 2026-12-21, PostgreSQL 15.18, PostGIS 3.3, GDAL 3.6, five runs a
# side (medians), 15 CPUs, load average near 1.5:
#
#                        ours binary        ours text          ogr2ogr
#   whole table (1M)     2.99 s, 506 MiB    3.72 s, 518 MiB    6.83 s, 609 MiB
#   box (200k)           1.04 s, 134 MiB    1.13 s, 146 MiB    1.61 s, 164 MiB
#   ogr2ogr / ours: whole 2.28x binary, 1.84x text; box 1.55x binary, 1.42x text
#   feature bytes: whole 461 MiB (peak 1.10x), box 84 MiB (peak 1.59x; the
#   process alone is 27 MiB). Views above 50,000 rows arrive through a cursor
#   in batches, the next asked for while one is decoded. The box read is the
#   server's: it counts the matching rows before it reads them.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_view_tool)
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program /usr/bin/time time

work=$(mktemp -d)
cleanup() {
  db_fixture_stop
  rm -rf "$work"
}
trap cleanup EXIT
db_fixture "$root/tests/tools/postgres_fixture.sh" PGFIX "${PGFIX_DIR:-}"
# Both sides take the login as PostgreSQL's tools do.
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^PG' || true)
export PGUSER=$user PGPASSWORD=$password
pg="PG:host=$host port=$port dbname=gis"
box=(10.001 40.001 11.999 49.999)

count_of() { ogrinfo -ro -so "$@" "$pg" parcels | awk -F': ' '/^Feature Count/ { print $2 }'; }
whole_count=$(count_of)
box_count=$(count_of -spat "${box[@]}")
echo "parcels: $whole_count rows; the box meets $box_count"

# ogr2ogr's reads are timed into memory, where nothing can be counted after:
# the same reads, untimed, into files whose counts are checked once.
for read in whole box; do
  spat=()
  [ "$read" = whole ] || spat=(-spat "${box[@]}")
  ogr2ogr -f GPKG "${spat[@]}" "$work/$read.gpkg" "$pg" parcels
  got=$(ogrinfo -ro -so "$work/$read.gpkg" parcels | awk -F': ' '/^Feature Count/ { print $2 }')
  want=$whole_count
  [ "$read" = whole ] || want=$box_count
  [ "$got" = "$want" ] || { echo "ogr2ogr read $got features of the $read read, not $want" >&2; exit 1; }
  rm -f "$work/$read.gpkg"
done

# The server's cache warm for both sides: the table and its index.
timed_run warm "$tool" "$host" "$port" gis parcels binary
timed_run warm ogr2ogr -f Memory /vsimem/x "$pg" parcels
timed_run warm "$tool" "$host" "$port" gis parcels "${box[@]}" binary
timed_run warm ogr2ogr -f Memory -spat "${box[@]}" /vsimem/x "$pg" parcels

for ((i = 0; i < runs; i++)); do
  for format in binary text; do
    checked_run "whole_$format" "^features $whole_count\$" "$tool" "$host" "$port" gis parcels "$format"
    grep -q '^complete true$' "$work/out.txt" || { echo "ours read the table incompletely" >&2; exit 1; }
    [ "$format" = text ] || grep "^feature_bytes" "$work/out.txt" | cut -d" " -f2 >"$work/whole.bytes"
  done
  timed_run whole_ogr ogr2ogr -f Memory /vsimem/x "$pg" parcels
  for format in binary text; do
    checked_run "box_$format" "^features $box_count\$" "$tool" "$host" "$port" gis parcels "${box[@]}" "$format"
    grep -q '^complete true$' "$work/out.txt" || { echo "ours read the box incompletely" >&2; exit 1; }
    [ "$format" = text ] || grep "^feature_bytes" "$work/out.txt" | cut -d" " -f2 >"$work/box.bytes"
  done
  timed_run box_ogr ogr2ogr -f Memory -spat "${box[@]}" /vsimem/x "$pg" parcels
done

# peak_vs_bytes LABEL BYTES_FILE: the median peak over the features' bytes.
peak_vs_bytes() {
  read -r peak _ _ < <(median_stats "$work/$1.samples" 2)
  awk -v p="$peak" -v b="$(cat "$2")" 'BEGIN {
    printf "  feature bytes %.0f MiB; ours peak / feature bytes %.2f\n", b / 1048576, p * 1024 / b }'
}
echo "whole table ($whole_count features), $runs runs a side:"
echo " binary results"
report_pair whole_binary whole_ogr ogr2ogr
echo " text results"
report_pair whole_text whole_ogr ogr2ogr
peak_vs_bytes whole_binary "$work/whole.bytes"
echo "box ($box_count features), $runs runs a side:"
echo " binary results"
report_pair box_binary box_ogr ogr2ogr
echo " text results"
report_pair box_text box_ogr ogr2ogr
peak_vs_bytes box_binary "$work/box.bytes"
