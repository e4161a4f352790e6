#!/usr/bin/env bash
# Reading every tile of an MBTiles archive (4,000 tiles of 1-16 KB, about
# 34 MB, page size 4096), each road next to the sqlite3 program doing the
# same kind of work:
# - our own page reader: the whole file read into memory and built into an
#   archive (`MbtilesReader::from_bytes`), then every tile looked up; its peer
#   is sqlite3 streaming "SELECT tile_data FROM tiles" to /dev/null;
# - the SQLite library through `mbtiles::read_tile` (one keyed query per tile
#   over the connection pool), with 1 and 8 threads; its peer is sqlite3
#   running a script of the same 4,000 keyed queries
#   ("SELECT tile_data FROM tiles WHERE zoom_level=.. AND tile_column=..
#   AND tile_row=..", literal values; the script is made untimed) to /dev/null.
#
#   bench/data/mbtiles/mbtiles_vs_sqlite3.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DORVELLA_BENCH=ON (default build-bench
# at the top of the work tree); RUNS (default 3). WORK keeps the archive.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_mbtiles_read_tool)
need_program sqlite3 sqlite3
bench_work_dir

archive=$work/bench.mbtiles
if [ ! -s "$archive" ]; then
  sqlite3 "$archive" <<'SQL'
PRAGMA page_size = 4096;
CREATE TABLE metadata(name TEXT, value TEXT);
INSERT INTO metadata VALUES ('name', 'bench'), ('format', 'png'), ('minzoom', '0'), ('maxzoom', '6');
CREATE TABLE tiles(zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);
CREATE UNIQUE INDEX tile_index ON tiles(zoom_level, tile_column, tile_row);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3999)
INSERT INTO tiles SELECT 6, i % 64, i / 64, randomblob(1024 + (i * 7919) % 15360) FROM n;
SQL
fi
tiles=$(sqlite3 "$archive" "SELECT count(*) FROM tiles")
echo "archive: $archive, $tiles tiles, $(stat -c %s "$archive") bytes"
keyed=$work/keyed_queries.sql
sqlite3 "$archive" "SELECT printf('SELECT tile_data FROM tiles WHERE zoom_level=%d AND tile_column=%d AND tile_row=%d;',
  zoom_level, tile_column, tile_row) FROM tiles" > "$keyed"

# sqlite3_peer LABEL SQLITE3-ARGS...: runs sqlite3 (stdin from $peer_input)
# to /dev/null and prints its time per tile.
sqlite3_peer() {
  local label=$1 start end
  shift
  start=$(date +%s.%N)
  sqlite3 "$@" < "$peer_input" > /dev/null
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" -v n="$tiles" \
    'BEGIN { printf "sqlite3 program, %s: %d tiles; %.3f s, %.0f tiles/s\n", l, n, e - s, n / (e - s) }'
}

for run in $(seq "$runs"); do
  echo "run $run"
  "$tool" bytes "$archive"
  peer_input=/dev/null sqlite3_peer "whole table streamed" "$archive" "SELECT tile_data FROM tiles"
  "$tool" library "$archive" 1
  "$tool" library "$archive" 8
  peer_input=$keyed sqlite3_peer "one keyed query per tile" "$archive"
done
