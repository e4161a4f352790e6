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
