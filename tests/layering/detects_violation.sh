#!/usr/bin/env bash
# The layering check must refuse a lower module that includes a higher one,
# and accept the opposite direction.
set -u
check=$1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/geom" "$tmp/src/engine"
echo '#include "geom/geometry.hpp"' > "$tmp/src/engine/ok.cpp"
bash "$check" "$tmp" || { echo "a higher module including a lower one was refused"; exit 1; }
echo '#include "engine/session.hpp"' > "$tmp/src/geom/bad.cpp"
if bash "$check" "$tmp" >/dev/null; then echo "geom including engine was not caught"; exit 1; fi
echo '#include "tiles/cache.hpp"' > "$tmp/src/geom/bad.cpp"
mkdir -p "$tmp/src/map"; rm "$tmp/src/geom/bad.cpp"
echo '#include "tiles/cache.hpp"' > "$tmp/src/map/beside.cpp"
if bash "$check" "$tmp" >/dev/null; then echo "map including tiles (same layer) was not caught"; exit 1; fi
exit 0
