#!/usr/bin/env bash
# Reads one view of the 1,000,000-row polygon table of the MariaDB test
# server (gis.parcels: squares on a 1000 x 1000 grid over lon -100..-80, lat
# 30..45, five attributes, a spatial index) with the program's MySQL layer
# source and with GDAL's ogr2ogr into its in-memory driver, as whole
# processes, for the whole table and for a box holding a fifth of it; prints
# wall time and peak memory of each side and the ratio of the medians.
#
#   bench/data/mysql/view_vs_ogr2ogr.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); RUNS (default 5) may also be given
# as an environment variable. The script starts its own server with
# tests/tools/mariadb_fixture.sh in a temporary folder and stops it at the
# end; MYFIX_DIR names the folder of a running one to use instead (left
# running).
#
# Like with like:
# - Both sides connect over TCP to 127.0.0.1 as the fixture's login, both
#   over TLS (libmariadb's default for GDAL, ours the address's preferred
#   mode; the tool prints "encrypted true"), and read every attribute and
#   the geometry of each matching row into memory.
# - Ours: bench_mysql_view_tool HOST PORT gis gis parcels [BOX]: connect,
#   find the table, open it as a layer source, one query of up to 2,000,000
#   features (the whole table) or of the box.
# - ogr2ogr -f Memory /vsimem/x MYSQL:gis,host=...,port=...,user=gis parcels
#   (the password through MYSQL_PWD), with -spat BOX for the box.
# - The box is -99.99 30.005 -96.01 44.99: exactly 200,000 squares meet it.
#   Both sides must read the count ogrinfo gives (ours: complete).
# - ogr2ogr's two reads checked once, untimed, into GeoPackage files whose
#   counts must be ogrinfo's; one untimed whole and box read by each side
#   (the server's cache warm for both); then RUNS rounds alternating ours and
#   ogr2ogr; medians with min and max.
# - "feature bytes" is the memory the features ours read hold (records,
#   vertices, attributes), counted by the tool; the goal is a peak under
#   twice that.
#
# Measured 2026-12-21, MariaDB 10.11.19, GDAL 3.6, five runs a side
# (medians), 15 CPUs, the machine otherwise idle:
#
#                        ours               ogr2ogr
#   whole table (1M)     8.01 s, 544 MiB    3.46 s, 525 MiB
#   box (200k)           7.22 s, 135 MiB    0.95 s, 141 MiB
#   ogr2ogr / ours: whole 0.43x, box 0.13x (the goal, 1.5x, is not met)
#   feature bytes: whole 420 MiB (peak 1.30x), box 84 MiB (peak 1.61x).
#   Opening takes about 5 s of it: the extent is measured on an even sample
#   of 20,000 rows, a ROW_NUMBER() window over the whole table that the
#   server materialises with every geometry and sorts (about 3.7 s alone; 1 s
#   without the geometries), and the table is counted twice (0.3 s each).
#   The whole read is then a count and a plain SELECT (about 2.3 s); the box
#   read is one statement that numbers and counts every match with
#   ROW_NUMBER() and COUNT(*) OVER (), where GDAL streams a plain SELECT.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_mysql_view_tool)
need_program ogr2ogr gdal-bin
need_program ogrinfo gdal-bin
need_program /usr/bin/time time

work=$(mktemp -d)
cleanup() {
  db_fixture_stop
  rm -rf "$work"
}
trap cleanup EXIT
db_fixture "$root/tests/tools/mariadb_fixture.sh" MYFIX "${MYFIX_DIR:-}"
# The password goes to both through MYSQL_PWD (GDAL's client reads it too),
# never on a command line.
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(MYSQL|MARIADB|LIBMYSQL)_' || true)
export MYSQL_PWD=$password
my="MYSQL:gis,host=$host,port=$port,user=$user"
box=(-99.99 30.005 -96.01 44.99)

count_of() { ogrinfo -ro -so "$@" "$my" parcels | awk -F': ' '/^Feature Count/ { print $2 }'; }
whole_count=$(count_of)
box_count=$(count_of -spat "${box[@]}")
echo "parcels: $whole_count rows; the box meets $box_count"

# ogr2ogr's reads are timed into memory, where nothing can be counted after:
# the same reads, untimed, into files whose counts are checked once.
for read in whole box; do
  spat=()
  [ "$read" = whole ] || spat=(-spat "${box[@]}")
  ogr2ogr -f GPKG "${spat[@]}" "$work/$read.gpkg" "$my" parcels
  got=$(ogrinfo -ro -so "$work/$read.gpkg" parcels | awk -F': ' '/^Feature Count/ { print $2 }')
  want=$whole_count
  [ "$read" = whole ] || want=$box_count
  [ "$got" = "$want" ] || { echo "ogr2ogr read $got features of the $read read, not $want" >&2; exit 1; }
  rm -f "$work/$read.gpkg"
done

# The server's cache warm for both sides: the table and its index.
timed_run warm "$tool" "$host" "$port" "$user" gis parcels
timed_run warm ogr2ogr -f Memory /vsimem/x "$my" parcels
timed_run warm "$tool" "$host" "$port" "$user" gis parcels "${box[@]}"
timed_run warm ogr2ogr -f Memory -spat "${box[@]}" /vsimem/x "$my" parcels

# ours_run LABEL EXPECTED_COUNT TOOL_ARGS...: a checked run of the tool that
# read everything it was asked for, over TLS; keeps its feature bytes.
ours_run() {
  local label=$1 count=$2
  shift 2
  checked_run "$label" "^features $count\$" "$tool" "$host" "$port" "$user" gis parcels "$@"
  grep -q '^complete true$' "$work/out.txt" || { echo "ours read $label incompletely" >&2; exit 1; }
  grep -q '^encrypted true$' "$work/out.txt" || { echo "ours read $label unencrypted" >&2; exit 1; }
  grep "^feature_bytes" "$work/out.txt" | cut -d" " -f2 >"$work/$label.bytes"
}

for ((i = 0; i < runs; i++)); do
  ours_run whole "$whole_count"
  timed_run whole_ogr ogr2ogr -f Memory /vsimem/x "$my" parcels
  ours_run box "$box_count" "${box[@]}"
  timed_run box_ogr ogr2ogr -f Memory -spat "${box[@]}" /vsimem/x "$my" parcels
done

# peak_vs_bytes LABEL: the median peak over the features' bytes.
peak_vs_bytes() {
  read -r peak _ _ < <(median_stats "$work/$1.samples" 2)
  awk -v p="$peak" -v b="$(cat "$work/$1.bytes")" 'BEGIN {
    printf "  feature bytes %.0f MiB; ours peak / feature bytes %.2f\n", b / 1048576, p * 1024 / b }'
}
echo "whole table ($whole_count features), $runs runs a side:"
report_pair whole whole_ogr ogr2ogr
peak_vs_bytes whole
echo "box ($box_count features), $runs runs a side:"
report_pair box box_ogr ogr2ogr
peak_vs_bytes box
