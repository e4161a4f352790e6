#!/usr/bin/env bash
# Reads one view of a 1,000,000-row polygon result with the program's SQL
# Server layer source and with node's tedious driver, as whole processes, from
# the tests' loopback fake TDS server, which serves the result from packets
# it encoded once at start; prints wall time and peak memory of each side and
# the ratio of the medians.
#
#   bench/data/sqlserver/view_vs_tedious.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree) in which bench_sqlserver_view_tool
# and tds_fake are built; RUNS (default 5) may also be given as an environment
# variable. NODE_PATH must find tedious (default /opt/orvella-node/node_modules).
#
# Like with like:
# - Both sides connect over TCP to 127.0.0.1 with TLS, the server's
#   certificate checked against the fake's CA, and sign in as sa.
# - Ours: bench_sqlserver_view_tool ADDRESS parcels: connect, find the table
#   in the catalogue, open it as a layer source (the fake answers the opening
#   statements from its script; the extent sample gets a few rows), then one
#   query of up to 1,000,000 features: WKB decoded into geometries, the
#   attributes into values.
# - tedious: the same statement text as ours sent for the read (taken from the
#   fake's log), through execSql (sp_executesql, as ours), every row kept in
#   memory (id, the WKB Buffer, the name).
# - One untimed warm run a side, then RUNS rounds alternating ours and tedious;
#   medians with min and max. Both sides must read 1,000,000 rows.
# - "feature bytes" is the memory the features ours read hold (records,
#   vertices, attributes), counted by the tool; the goal is a peak under twice
#   that, and a time under half of tedious's.
#
# Measured 2026-12-21, node 20.20, tedious 19.1.3, five runs a side (medians),
# 15 CPUs shared with other builds:
#
#   ours 1.44 s [1.26-1.49], peak 345 MiB   tedious 6.15 s [5.50-6.59], peak 477 MiB
#   tedious / ours 4.27x (the goal, 2x, is met); feature bytes 229 MiB, ours
#   peak / feature bytes 1.51 (the goal, under 2, is met). Of ours, the
#   opening takes 0.01 s and the read 1.05 s; the rest is process start and
#   the release of the features.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
rows=1000000
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_sqlserver_view_tool)
fake=$build/tests/tds_fake
[ -x "$fake" ] || fake=$(find "$build/tests" -name tds_fake -type f -perm -u+x | head -n 1)
[ -n "$fake" ] && [ -x "$fake" ] || { echo "tds_fake not found under $build/tests: build it" >&2; exit 1; }
need_program node nodejs
need_program /usr/bin/time time
export NODE_PATH=${NODE_PATH:-/opt/orvella-node/node_modules}
node -e 'require("tedious")' 2>/dev/null || { echo "tedious not found under NODE_PATH=$NODE_PATH" >&2; exit 1; }

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

password='Bench#Pw-1'
# Two small squares for the extent sample of the opening.
square() {
  /usr/bin/python3 -c 'import struct,sys
x, y = float(sys.argv[1]), float(sys.argv[2])
ring = [(x, y), (x + 1, y), (x + 1, y + 1), (x, y + 1), (x, y)]
print((struct.pack("<BIII", 1, 3, 1, 5) + b"".join(struct.pack("<dd", *p) for p in ring)).hex())' "$@"
}
s1=$(square 10 50)
s2=$(square 11 51)
text_col() { printf '{"name":"%s","type":"nvarchar(128)"}' "$1"; }
cat >"$work/script.json" <<JSON
{
  "tls": "ca",
  "logins": [{"user": "sa", "password": "$password"}],
  "version": "16.0.1000.6", "default_schema": "dbo", "compatibility_level": 160, "database": "gis",
  "statements": [
    {"sql_prefix": "SELECT TOP (10000) TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME",
     "columns": [$(text_col s), $(text_col t), $(text_col c), $(text_col y), {"name": "d", "type": "int"}],
     "rows": [["dbo", "parcels", "geom", "geometry", 1]]},
    {"sql_prefix": "SELECT TOP (1) [geom].STSrid FROM ",
     "columns": [{"name": "srid", "type": "int"}], "rows": [[4326]]},
    {"sql_prefix": "SELECT COLUMN_NAME, LOWER(DATA_TYPE) FROM ",
     "columns": [$(text_col n), $(text_col t)], "rows": [["geom", "geometry"], ["name", "nvarchar"]]},
    {"sql_prefix": "SELECT k.COLUMN_NAME FROM ", "columns": [$(text_col n)], "rows": []},
    {"sql_prefix": "SELECT TOP (1) 1 FROM sys.spatial_indexes ",
     "columns": [{"name": "x", "type": "int"}], "rows": [[1]]},
    {"sql_prefix": "SELECT SUM(p.rows) FROM sys.partitions ",
     "columns": [{"name": "n", "type": "bigint"}], "rows": [[$rows]]},
    {"sql_prefix": "SELECT COUNT_BIG(*) FROM [dbo].[parcels] WHERE ",
     "columns": [{"name": "n", "type": "bigint"}], "rows": [[$rows]]},
    {"sql_prefix": "SELECT TOP (20000) ",
     "columns": [{"name": "id", "type": "bigint"}, {"name": "wkb", "type": "varbinary(max)"},
                 {"name": "name", "type": "nvarchar(max)"}],
     "rows": [[1, {"hex": "$s1"}, "a"], [2, {"hex": "$s2"}, "b"]]},
    {"sql_prefix": "SELECT TOP ($rows) ", "generate": {"rows": $rows, "kind": "polygon_grid"}}
  ],
  "unknown": "error"
}
JSON
mkdir -p "$work/fake"
"$fake" --script "$work/script.json" --dir "$work/fake" --host 127.0.0.1 --port 0 \
  >"$work/fake.out" 2>&1 &
fake_pid=$!
for _ in $(seq 600); do [ -f "$work/fake/ready.json" ] && break; sleep 0.1; done
[ -f "$work/fake/ready.json" ] || { echo "the fake did not start:" >&2; cat "$work/fake.out" >&2; exit 1; }
port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/fake/ready.json")
ca=$work/fake/ca.pem
address="mssql://sa@127.0.0.1:$port/gis?ca=$ca"
export SQLCMDPASSWORD=$password

# One untimed run of ours gives the read statement for tedious.
timed_run warm "$tool" "$address" parcels
grep -q "^features $rows\$" "$work/out.txt" || { echo "ours did not read $rows features:" >&2; cat "$work/out.txt" "$work/err.txt" >&2; exit 1; }
sql=$(/usr/bin/python3 -c 'import json,sys
want = "SELECT TOP (" + sys.argv[2] + ") "
found = ""
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("event") in ("rpc", "batch") and e.get("sql", "").startswith(want):
        found = e["sql"]
print(found)' "$work/fake/log.jsonl" "$rows")
[ -n "$sql" ] || { echo "the fake logged no read statement" >&2; exit 1; }
echo "statement: ${sql:0:160}..."
peer=(node "$root/bench/data/sqlserver/tedious_view.js" 127.0.0.1 "$port" sa gis "$ca" "$sql")
checked_run warm_tedious "^rows $rows\$" "${peer[@]}"

for ((i = 0; i < runs; i++)); do
  checked_run ours "^features $rows\$" "$tool" "$address" parcels
  grep -q '^complete true$' "$work/out.txt" || { echo "ours read incompletely" >&2; exit 1; }
  grep "^feature_bytes" "$work/out.txt" | cut -d" " -f2 >"$work/ours.bytes"
  grep "^query_s\|^open_s" "$work/out.txt" | tr '\n' ' ' >>"$work/ours.phases"; echo >>"$work/ours.phases"
  checked_run tedious "^rows $rows\$" "${peer[@]}"
done

echo "1,000,000 polygons from the fake, $runs runs a side:"
report_pair ours tedious tedious
read -r peak _ _ < <(median_stats "$work/ours.samples" 2)
awk -v p="$peak" -v b="$(cat "$work/ours.bytes")" 'BEGIN {
  printf "  feature bytes %.0f MiB; ours peak / feature bytes %.2f\n", b / 1048576, p * 1024 / b }'
echo "  ours phases (s): $(tail -n 1 "$work/ours.phases")"
