# Shared by the whole-process comparison scripts: sourced, not run.

# bench_program BUILD NAME: the path of a benchmark program of a build
# configured with -DORVELLA_BENCH=ON (under BUILD/bench, or BUILD itself);
# exits with a message when it was not built.
bench_program() {
  local path="$1/bench/$2"
  [ -x "$path" ] || path="$1/$2"
  if [ ! -x "$path" ]; then
    echo "$2 not found under $1: configure with -DORVELLA_BENCH=ON and build it" >&2
    exit 1
  fi
  echo "$path"
}

# bench_cli BUILD: the program itself in BUILD; exits with a message when it
# was not built.
bench_cli() {
  if [ ! -x "$1/timbrelpro-gis-cli" ]; then
    echo "timbrelpro-gis-cli not found under $1: build it first" >&2
    exit 1
  fi
  echo "$1/timbrelpro-gis-cli"
}

# need_program PROGRAM PACKAGE: exits with a message naming the Debian package
# when PROGRAM is not installed.
need_program() {
  if ! command -v "$1" >/dev/null; then
    echo "$1 is not installed (Debian package $2)" >&2
    exit 1
  fi
}

# need_npm PACKAGE...: node and the npm packages a peer script imports; sets
# $modules to the folder holding them (ORVELLA_NODE_MODULES, by default the
# one scripts/setup.sh fills) and exits with a message when one is missing.
need_npm() {
  need_program node nodejs
  modules=${ORVELLA_NODE_MODULES:-/opt/orvella-node/node_modules}
  local package
  for package in "$@"; do
    [ -f "$modules/$package/package.json" ] || { echo "npm $package is missing under $modules (scripts/setup.sh installs it)" >&2; exit 1; }
  done
}

# npm_version PACKAGE: the version of an npm package under $modules (need_npm).
npm_version() { node -p "require('$modules/$1/package.json').version"; }

# make_polygons geojson|csv FEATURES FILE: a generated polygon layer with five
# attributes (id, name, area, class, flag); the CSV holds the geometry as WKT.
make_polygons() {
  awk -v format="$1" -v n="$2" 'BEGIN {
    split("road river rail park school", cls, " ");
    if (format == "csv") print "id,name,area,class,flag,WKT";
    else printf "{\"type\":\"FeatureCollection\",\"features\":[";
    for (i = 0; i < n; i++) {
      x = (i % 1000) * 0.01; y = int(i / 1000) * 0.01;
      area = x * y + 0.25; class = cls[i % 5 + 1]; flag = (i % 2 ? "true" : "false");
      if (format == "csv") {
        printf "%d,feature %d,%.6f,%s,%s,\"POLYGON((%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f))\"\n", i, i, area, class, flag, x, y, x + 0.01, y, x + 0.01, y + 0.01, x, y + 0.01, x, y;
        continue;
      }
      if (i) printf ",\n";
      printf "{\"type\":\"Feature\",\"properties\":{\"id\":%d,\"name\":\"feature %d\",\"area\":%.6f,\"class\":\"%s\",\"flag\":%s},", i, i, area, class, flag;
      printf "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]]}}", x, y, x + 0.01, y, x + 0.01, y + 0.01, x, y + 0.01, x, y;
    }
    if (format != "csv") printf "]}\n";
  }' > "$3"
}

# median_stats FILE COLUMN: "median min max" of one numeric column of FILE.
median_stats() {
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '
    { v[NR] = $c }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
      print m, v[1], v[NR];
    }'
}

# need_mapnik: exits with a message naming the Debian package when Debian's
# Python 3 has no Mapnik module.
need_mapnik() {
  if ! [ -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import mapnik' 2>/dev/null; then
    echo "Mapnik's Python module is not installed (Debian package python3-mapnik)" >&2
    exit 1
  fi
}

# bench_work_dir: sets $work to $WORK when given (kept, so generated inputs
# serve the next run), else to a temporary folder removed at exit.
bench_work_dir() {
  if [ -n "${WORK:-}" ]; then
    work=$WORK
    mkdir -p "$work"
  else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
}

# db_fixture SCRIPT PREFIX [DIR]: a database server for a benchmark. With DIR
# (a folder where SCRIPT already runs one) that server, left running; without,
# a throwaway one SCRIPT starts in a temporary folder and `db_fixture_stop`
# stops (the script's watcher stops it too should the benchmark be killed).
# Sets host, port, user and password from the folder's fixture.env, whose
# keys begin with PREFIX ("PGFIX", "MYFIX").
db_fixture() {
  local script=$1 prefix=$2 dir=${3:-}
  db_fixture_script=$script
  db_fixture_own=
  if [ -z "$dir" ]; then
    dir=$(mktemp -d /tmp/db-bench.XXXXXX)
    db_fixture_own=$dir
    bash "$script" start "$dir" --stop-after-parent
  fi
  [ -f "$dir/fixture.env" ] || { echo "no server: $dir/fixture.env is missing" >&2; exit 1; }
  local key value
  while IFS='=' read -r key value; do
    case "$key" in
      "${prefix}_HOST") host=$value ;;
      "${prefix}_PORT") port=$value ;;
      "${prefix}_USER") user=$value ;;
      "${prefix}_PASSWORD") password=$value ;;
    esac
  done <"$dir/fixture.env"
}

db_fixture_stop() {
  if [ -n "${db_fixture_own:-}" ]; then bash "$db_fixture_script" stop "$db_fixture_own" || true; fi
}

# serve_on CORES COMMAND...: starts a benchmark's loopback server (COMMAND,
# which writes its port to $work/port) on CORES, kept running until
# `serve_stop` closes its standard input; waits for the port and sets
# $server to "http://127.0.0.1:PORT".
serve_on() {
  local cores=$1; shift
  rm -f "$work/port"
  exec 3> >(taskset -c "$cores" "$@" > /dev/null)
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "the server did not start: $*" >&2; exit 1; }
  server="http://127.0.0.1:$(cat "$work/port")"
}
serve_stop() { exec 3>&-; }

# timed_run LABEL COMMAND...: one whole-process run under /usr/bin/time, its
# output in $work/out.txt and $work/err.txt; appends "wall_s peak_KiB cpu_s"
# (cpu: user + system) to $work/LABEL.samples. A failed run stops the script.
timed_run() {
  local label=$1; shift
  if ! /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt"; then
    echo "$label failed: $*" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" | awk '{ print $1, $2, $3 + $4 }' >> "$work/$label.samples"
}

# checked_run LABEL EXPECT COMMAND...: one timed run (timed_run) whose output
# must hold EXPECT (when not empty), so a side that read nothing cannot win.
checked_run() {
  local label=$1 expect=$2; shift 2
  timed_run "$label" "$@"
  if [ -n "$expect" ] && ! grep -q -- "$expect" "$work/out.txt"; then
    echo "$label did not print \"$expect\":" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
}

# logged_run LABEL EXPECT COMMAND...: the same for the program, whose messages
# go to its log (standard error): that must hold EXPECT (a grep pattern).
logged_run() {
  local label=$1 expect=$2; shift 2
  timed_run "$label" "$@"
  if ! grep -q -- "$expect" "$work/err.txt"; then
    echo "$label did not print \"$expect\":" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
}

# pdf_pages FILE: the page count pdfinfo reads (empty for no document), so a
# side that wrote no document cannot win.
pdf_pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }
# pdf_page_size FILE: its first page's size in whole points ("842 x 595": a
# page of exactly 297 x 210 mm is 841.89 x 595.28), empty for no document.
pdf_page_size() {
  pdfinfo "$1" 2>/dev/null | awk -F': *' '$1 == "Page size" { split($2, s, " "); printf "%.0f x %.0f\n", s[1], s[3] }'
}

# need_qgis WHAT: Debian's qgis and its Python bindings, installed with apt
# when missing (a benchmark peer only, never a build dependency), run
# without a display. Call it after bench_work_dir: QGIS's temporary folders
# go under the work folder, not into /tmp.
need_qgis() {
  if ! command -v qgis_process.bin >/dev/null || ! /usr/bin/python3 -c 'import qgis.core' 2>/dev/null; then
    echo "installing Debian's qgis ($1)" >&2
    apt-get install -y qgis python3-qgis >&2
  fi
  export QT_QPA_PLATFORM=offscreen
  export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
qgis_version() { /usr/bin/python3 -c 'from qgis.core import Qgis; print(Qgis.QGIS_VERSION)' 2>/dev/null; }

# qgis_run LABEL OUT PAGES COMMAND...: like timed_run, but QGIS 3.22's
# command-line runner may abort while tearing down after it wrote the file;
# the run counts when OUT is a PDF of PAGES pages.
qgis_run() {
  local label=$1 out=$2 pages=$3; shift 3
  rm -f "$out"
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt" || true
  if [ "$(pdf_pages "$out")" != "$pages" ]; then
    echo "$label wrote no $pages-page PDF: $*" >&2
    tail -n 20 "$work/err.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" | awk '{ print $1, $2, $3 + $4 }' >> "$work/$label.samples"
}

# same_count WHAT OURS PEER: stops the script when the two sides' counts
# differ, so a side that did less work cannot win.
same_count() {
  if [ "$2" != "$3" ]; then
    echo "$1 differ: ours $2, peer $3" >&2
    exit 1
  fi
}

# same_lines WHAT OURS PEER LINES: stops the script unless the two files
# are equal and hold LINES lines, so a side that did other work cannot win.
same_lines() {
  if ! cmp -s "$2" "$3" || [ "$(wc -l < "$2")" -ne "$4" ]; then
    echo "the two sides listed different $1:" >&2
    diff "$2" "$3" | head >&2
    exit 1
  fi
}

# ogr_feature_count FILE: the feature count ogrinfo reads from a vector file.
ogr_feature_count() { ogrinfo -ro -so -al "$1" | awk -F': ' '/^Feature Count/ { print $2 }'; }

# report_pair OURS PEER PEER_NAME: wall time median [min-max] and peak memory
# of both sides' samples, and the ratio of the medians (the peer's over ours).
report_pair() {
  read -r ow owmin owmax < <(median_stats "$work/$1.samples" 1)
  read -r om _ _ < <(median_stats "$work/$1.samples" 2)
  read -r pw pwmin pwmax < <(median_stats "$work/$2.samples" 1)
  read -r pm _ _ < <(median_stats "$work/$2.samples" 2)
  awk -v ow="$ow" -v owmin="$owmin" -v owmax="$owmax" -v om="$om" -v peer="$3" \
      -v pw="$pw" -v pwmin="$pwmin" -v pwmax="$pwmax" -v pm="$pm" 'BEGIN {
    printf "  ours %.3f s [%.3f-%.3f], peak %.0f MiB   %s %.3f s [%.3f-%.3f], peak %.0f MiB   ratio %.2fx\n",
      ow, owmin, owmax, om / 1024, peer, pw, pwmin, pwmax, pm / 1024, pw / ow;
  }'
}

# report_goal OURS PEER PEER_NAME FACTOR: whether our median wall time is
# FACTOR times ahead of the peer's.
report_goal() {
  local ow pw
  read -r ow _ _ < <(median_stats "$work/$1.samples" 1)
  read -r pw _ _ < <(median_stats "$work/$2.samples" 1)
  awk -v ow="$ow" -v pw="$pw" -v peer="$3" -v f="$4" 'BEGIN {
    printf "  goal: %gx ahead of %s: %.2fx (%s)\n", f, peer, pw / ow, pw / ow >= f ? "met" : "not met" }'
}

# report_cpu OURS PEER PEER_NAME OTHER OTHER_NAME: the medians of both
# sides' CPU time (user + system) and the peers' ratios over ours.
report_cpu() {
  local oc pc xc
  read -r oc _ _ < <(median_stats "$work/$1.samples" 3)
  read -r pc _ _ < <(median_stats "$work/$2.samples" 3)
  read -r xc _ _ < <(median_stats "$work/$4.samples" 3)
  awk -v oc="$oc" -v pc="$pc" -v xc="$xc" -v pn="$3" -v xn="$5" 'BEGIN {
    printf "  cpu (user + system), medians: ours %.2f s, %s %.2f s (%.2fx), %s %.2f s (%.2fx)\n",
      oc, pn, pc, pc / oc, xn, xc, xc / oc }'
}

# report_qgis_layout_sides PEER_NAME: for the layout benchmarks, the pairs of
# ours with the vector QGIS export (samples qgis_vector, shown as PEER_NAME)
# and with its rasterising exporter (qgis_raster), both sides' CPU, and the
# goal of being 2x ahead of the vector export.
report_qgis_layout_sides() {
  report_pair ours qgis_vector "$1 (vector)"
  report_pair ours qgis_raster "QGIS exporter (raster)"
  report_cpu ours qgis_vector "$1" qgis_raster "QGIS raster"
  report_goal ours qgis_vector "$1" 2
}

# start_nginx ROOT LOG_FORMAT: serves ROOT (which nginx's unprivileged
# workers must be able to read) on a free port of 127.0.0.1, logging one line
# of LOG_FORMAT (nginx variables, e.g. '$request_method $http_range') per
# request to $work/nginx/access.log; sets $port and stops the server at exit
# (removing $work too unless WORK was given). Waits until it answers.
start_nginx() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  log_format bench '$2';
  access_log $work/nginx/access.log bench;
  keepalive_requests 10000;
  server { listen 127.0.0.1:$port; root $1; }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; [ -n "${WORK:-}" ] || rm -rf "$work"' EXIT
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
}

# need_drawing_peers: what the drawing comparisons run beside ours (Mapnik,
# GDAL's ogr2ogr and ogrinfo, /usr/bin/time); exits with a message naming the
# missing one's Debian package.
need_drawing_peers() {
  need_mapnik
  need_program ogr2ogr gdal-bin
  need_program ogrinfo gdal-bin
  need_program /usr/bin/time time
}

# render_data: writes (or keeps, in a WORK given before) the layers of
# bench/render/make_render_data.py under $work: POLYGONS random polygons
# (default 200,000) as GeoJSON, shapefile, GeoPackage, FlatGeobuf and CSV, and
# POINTS random points (default 1,000,000) as GeoJSON; sets $data to their
# folder.
render_data() {
  need_program ogr2ogr gdal-bin
  local polygons=${POLYGONS:-200000} points=${POINTS:-1000000}
  data=$work/render-$polygons-$points
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/render/make_render_data.py" "$data" "$polygons" "$points"
}

# picture_coverage PROJECT PNG: the percentage of the picture that the
# project's one layer covers (bench/render/mapnik_render.py's coverage).
picture_coverage() {
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/render/mapnik_render.py" "$1" "$2" coverage |
    awk '{ printf "%.1f\n", $2 * 100 }'
}

# fresh_cache NAME: makes $work/NAME an empty folder and prints its path: a
# per-user cache folder (XDG_CACHE_HOME) for runs of ours, which keeps
# indexes of the files it opens there, e.g. a shapefile's.
fresh_cache() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  echo "$work/$1"
}

# mapnik_version: the version of Mapnik behind Debian's Python 3 module, e.g.
# 3.1.0.
mapnik_version() {
  /usr/bin/python3 -c 'import mapnik; v = mapnik.mapnik_version(); print("%d.%d.%d" % (v // 100000, v // 100 % 1000, v % 100))'
}
