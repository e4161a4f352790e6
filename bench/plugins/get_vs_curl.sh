#!/usr/bin/env bash
# Installing a plugin from a registry as a whole process: `timbrelpro-gis-cli
# plugins get` (the registry and its block list fetched, the package
# downloaded within the 64 MiB limit, its SHA-256 compared with the entry's,
# the package read and checked, unpacked into a staging folder, the package
# file written and the folders swapped in) beside `curl` of the package
# followed by `sha256sum` and `unzip -q`.
#
#   bench/plugins/get_vs_curl.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds timbrelpro-gis-cli (default build-bench at the top of the
# work tree, else build); RUNS (default 5), FILES (default 2000), MIB
# (default 126: the package just under 64 MiB packed) and CORE (default 2)
# may also be given as environment variables. WORK keeps the generated
# package for the next run. The server is python3's http.server on
# 127.0.0.1, on a core of its own.
#
# Like with like: both sides download the whole package from the same
# server, hash it and write every file into a folder that is missing (its
# parent made and the disk synced before each run, outside the timing);
# ours also fetches registry.json and blocklist.json (a 404) first. Each run
# of ours gets a fresh plugins folder. Runs alternate; medians with min and
# max.
#
# 2026-12-30, RUNS=7, load average 3.9 (15 cores), the Release build, curl
# 7.88.1, UnZip 6.00, the package 66,610,530 bytes: ours 0.500 s
# [0.390-0.540], peak 93 MiB; curl + sha256sum + unzip 1.110 s
# [0.970-1.160], peak 11 MiB: 2.22x ahead.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${BUILD:-}}
if [ -z "$build" ]; then
  build=$root/build-bench
  [ -x "$build/timbrelpro-gis-cli" ] || build=$root/build
fi
runs=${2:-${RUNS:-5}}
files=${FILES:-2000}
mib=${MIB:-126}
core=${CORE:-2}
server_core=${SERVER_CORE:-3}
. "$root/bench/common.sh"
cli=$(bench_cli "$build")
need_program /usr/bin/python3 python3
need_program curl curl
need_program unzip unzip
need_program sha256sum coreutils
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

site="$work/site"
mkdir -p "$site"
package="$site/bench-unpack.ovplugin"
[ -s "$package" ] || /usr/bin/python3 "$root/bench/plugins/make_package.py" "$package" "$files" "$mib"
size=$(stat -c %s "$package")
if [ "$size" -gt $((64 << 20)) ]; then
  echo "the package is $size bytes, over the 64 MiB limit: lower MIB" >&2
  exit 1
fi
digest=$(sha256sum "$package" | cut -d' ' -f1)
/usr/bin/python3 - "$site/registry.json" "$digest" "$size" <<'PY'
import json, sys
entry = {"id": "bench-unpack", "name": "Bench Unpack", "version": "1.0.0",
         "package": "bench-unpack.ovplugin", "sha256": sys.argv[2],
         "size": int(sys.argv[3]), "runtime": "process"}
with open(sys.argv[1], "w") as out:
    json.dump({"plugins": [entry]}, out)
PY

serve_on "$server_core" /usr/bin/python3 "$root/bench/plugins/serve_folder.py" "$site" "$work/port"
trap 'serve_stop; [ -n "${WORK:-}" ] || rm -rf "$work"' EXIT
registry="$server/registry.json"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

echo "package: $files files, $mib MiB unpacked, $size bytes packed; runs per side: $runs; $(curl --version | head -n 1 | cut -d' ' -f1-2); $(unzip -v | head -n 1)"
echo "pinned to core $core, the server to core $server_core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; ++r)); do
  rm -rf "$work/plugins" "$work/pair" && mkdir -p "$work/plugins" "$work/pair" && sync
  checked_run ours '"id": "bench-unpack"' env ORVELLA_PLUGINS_DIR="$work/plugins" \
    taskset -c "$core" "$cli" plugins get bench-unpack --registry "$registry"
  rm -rf "$work/plugins" "$work/pair" && mkdir -p "$work/plugins" "$work/pair" && sync
  checked_run pair "$digest" taskset -c "$core" sh -c \
    'curl -s -f -o "$2/pkg" "$1" && sha256sum "$2/pkg" && unzip -q -d "$2/dir" "$2/pkg"' \
    sh "$server/bench-unpack.ovplugin" "$work/pair"
done
rm -rf "$work/plugins" "$work/pair"
echo "== installing a $size-byte package of $files files from a loopback registry =="
report_pair ours pair "curl + sha256sum + unzip"
report_goal ours pair "curl + sha256sum + unzip" 1.3
