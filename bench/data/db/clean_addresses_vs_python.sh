#!/usr/bin/env bash
# Cleans a generated file of 1M database and web addresses (a third with
# secrets) with the program's own address texts and with a Python script
# doing the same with urllib.parse, as whole processes, prints wall time and
# peak memory of each and the ratio of the medians, and checks that both
# wrote the same lines.
#
#   bench/data/db/clean_addresses_vs_python.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON (default
# build-bench at the top of the work tree); RUNS (default 3) may also be given
# as an environment variable. ADDRESSES sizes the file (default 1000000).
# WORK keeps the generated file between runs.
#
# Like with like:
# - make_addresses.py writes the file: two thirds hold nothing to take out,
#   a third carry a user-information password, a password/pass item, a
#   token/sig/key item, an empty item or a fragment. Only forms on which
#   Python's urlsplit agrees with our parser are written (see the script).
# - Ours: bench_clean_addresses_tool IN OUT (split_url_credentials, then
#   strip_secret_params; an address with nothing to take out is written from
#   the input's bytes without a copy).
# - Python: /usr/bin/python3 clean_addresses.py IN OUT (urlsplit, parse_qsl
#   and the same secret-name list).
# - Runs alternate (ours, Python, ...); medians with min and max. The outputs
#   of the last runs are compared byte for byte.
#
# Measured 2026-12-20, Python 3.11.2, three runs a side (medians), 15 CPUs
# shared (load average near 15): 1M addresses, 70 MB, 333,333 cleaned.
#
#             wall (min..max)          peak
#   ours      0.77 s (0.60..0.92)    153 MiB   (the file and its output held whole)
#   python    8.70 s (8.11..10.79)    10 MiB   (streamed line by line)
#   python / ours: 11.3x
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
here="$root/bench/data/db"
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-3}}
count=${ADDRESSES:-1000000}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_clean_addresses_tool)
python=/usr/bin/python3
[ -x "$python" ] || { echo "$python is not installed (Debian package python3)" >&2; exit 1; }

work=${WORK:-$(mktemp -d)}
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
input="$work/addresses_$count.txt"
[ -s "$input" ] || "$python" "$here/make_addresses.py" "$count" "$input"
echo "input: $(wc -l <"$input") addresses, $(du -m "$input" | cut -f1) MB"

ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(/usr/bin/time -f '%e %M' "$tool" "$input" "$work/ours.txt" 2>&1 >/dev/null | tail -n1)")
  theirs+=("$(/usr/bin/time -f '%e %M' "$python" "$here/clean_addresses.py" "$input" \
    "$work/python.txt" 2>&1 >/dev/null | tail -n1)")
done
"$tool" "$input" "$work/ours.txt" 2>&1 | tr '\n' ' '
echo

if ! cmp -s "$work/ours.txt" "$work/python.txt"; then
  echo "the outputs differ:" >&2
  diff "$work/ours.txt" "$work/python.txt" | head -n 20 >&2
  exit 1
fi
echo "outputs agree line by line ($(wc -l <"$work/ours.txt") lines)"

# median "wall peak" ...: "median_wall min_wall max_wall median_peak_kib".
median() {
  local walls peaks
  walls=$(printf '%s\n' "$@" | cut -d' ' -f1 | sort -g)
  peaks=$(printf '%s\n' "$@" | cut -d' ' -f2 | sort -g)
  local n=$#
  local m=$(((n + 1) / 2))
  echo "$(sed -n "${m}p" <<<"$walls") $(head -n1 <<<"$walls") $(tail -n1 <<<"$walls")" \
    "$(sed -n "${m}p" <<<"$peaks")"
}
read -r ow omin omax opeak <<<"$(median "${ours[@]}")"
read -r pw pmin pmax ppeak <<<"$(median "${theirs[@]}")"
printf 'ours    wall %6.2f s (min %.2f, max %.2f)   peak %7.1f MiB\n' "$ow" "$omin" "$omax" \
  "$(awk -v k="$opeak" 'BEGIN { print k / 1024 }')"
printf 'python  wall %6.2f s (min %.2f, max %.2f)   peak %7.1f MiB\n' "$pw" "$pmin" "$pmax" \
  "$(awk -v k="$ppeak" 'BEGIN { print k / 1024 }')"
awk -v a="$ow" -v b="$pw" 'BEGIN { if (a > 0) printf "python / ours: %.1fx\n", b / a }'
