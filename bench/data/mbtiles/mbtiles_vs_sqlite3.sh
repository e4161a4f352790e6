#!/usr/bin/env bash
# Reading every tile of an MBTiles archive (4,000 tiles of 1-16 KB, about
# 34 MB, page size 4096) three ways:
# - our own page reader: the whole file read into memory and built into an
#   archive (`MbtilesReader::from_bytes`), then every tile looked up;
# - the SQLite library through `mbtiles::read_tile` (one query per tile over
#   the connection pool), with 1 and 8 threads;
# - the sqlite3 program: "SELECT tile_data FROM tiles" written to /dev/null.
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

for run in $(seq "$runs"); do
  echo "run $run"
  "$tool" bytes "$archive"
  "$tool" library "$archive" 1
  "$tool" library "$archive" 8
  start=$(date +%s.%N)
  sqlite3 "$archive" "SELECT tile_data FROM tiles" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$tiles" 'BEGIN { printf "sqlite3 program: %d tiles; %.3f s, %.0f tiles/s\n", n, e - s, n / (e - s) }'
done
