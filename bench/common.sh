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

# need_program PROGRAM PACKAGE: exits with a message naming the Debian package
# when PROGRAM is not installed.
need_program() {
  if ! command -v "$1" >/dev/null; then
    echo "$1 is not installed (Debian package $2)" >&2
    exit 1
  fi
}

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
