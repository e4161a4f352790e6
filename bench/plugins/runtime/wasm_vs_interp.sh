#!/usr/bin/env bash
# The WebAssembly plugin sandbox's interpreter beside wabt's own wasm-interp
# (the same interpreter library, Debian's wabt 1.0.32), as whole processes:
#
# (a) a loop of 500 million WebAssembly instructions (62,500,000 rounds of
#     eight), run by bench_wasm_loop_tool under our fuel accounting (chunks
#     of instructions taken off the fuel, the value stack looked at between
#     chunks) and by wasm-interp --run-all-exports. Goal: within 1.1x.
# (b) the set-up of a store for a module with a 48 MiB data segment (a
#     768-page memory filled from it): STORES fresh stores of the one
#     compiled module in one process of ours, against STORES runs of
#     wasm-interp loading (reading, validating, instantiating) it. Goal: ours
#     at least 5x faster. Also STORES runs of wasm-interp on an empty module,
#     its start-up alone.
#
#   bench/plugins/runtime/wasm_vs_interp.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_wasm_loop_tool (default build-bench at the top of the work tree);
# RUNS (default 5), STORES (default 50) and CORE (default 2: both sides are
# pinned to it in turn) may also be given as environment variables. Runs
# alternate (ours, wasm-interp, ...); medians with min and max. Both sides
# must print the loop's result, and ours the number of stores it made.
#
# Measured 2026-12-29, wabt 1.0.32, RUNS=5, STORES=50, pinned to core 2 of a
# shared machine (load average about 5-8). Wall seconds, median [min-max];
# peak RSS; ratio = wasm-interp's median over ours.
#
#                          ours                        wasm-interp                   ratio
#   (a) 500 M instr. loop  4.970 [4.020-5.370]  6 MiB   4.640 [4.550-6.160]    4 MiB   0.93x
#   (b) 50 x 48 MiB store, warm (one compile, memories reused)
#                          0.340 [0.300-0.420] 198 MiB  5.120 [5.040-5.270]  147 MiB  15.06x
#   50 x wasm-interp on an empty module (its process start-up): 0.050 [0.040-0.050]
#
# (a) meets its goal (ours takes 1.07 of wasm-interp's time): the fuel costs
# one look per chunk of up to 2^20 instructions. wabt counts 9 of its
# instructions per round of this loop, so the loop uses 563 M fuel.
# (b) meets its goal. Plainly, it compares our set-up of a store for a module
# compiled once (a plugin's module is compiled when it loads, and each call
# then gets a fresh store) with wasm-interp reading, validating and
# instantiating the module once per process, which is the comparison asked
# for: what a call costs us against what a run of the module costs with
# wasm-interp. wasm-interp's own start-up is a small share of its time: 50
# runs on an empty module take 0.05 s, 1% of its 5.12 s, so nearly all of it
# is reading, validating and instantiating. A store takes the module's
# description and the bytes of its memory from an earlier store instead of
# copying and allocating them afresh (a fresh 48 MiB memory alone, faulted in
# page by page, cost about 20 ms; before that reuse the ratio was 3x); such
# spares are kept only up to 64 MiB each and 256 MiB in the whole process.
# Ours includes reading and compiling the module once; each store then clears
# and fills 48 MiB. Our peak holds the file, the compiled description, one
# store's copy and its memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
stores=${STORES:-50}
core=${CORE:-2}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_wasm_loop_tool)
need_program wasm-interp wabt
need_program wat2wasm wabt
need_program /usr/bin/python3 python3
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

cat > "$work/loop.wat" <<'WAT'
(module
  (func (export "run") (result i32) (local $i i32)
    (loop $l
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (i32.const 62500000))))
    (local.get $i)))
WAT
wat2wasm "$work/loop.wat" -o "$work/loop.wasm"
echo '(module)' > "$work/empty.wat"
wat2wasm "$work/empty.wat" -o "$work/empty.wasm"
if [ ! -s "$work/data48.wasm" ]; then
  /usr/bin/python3 - "$work/data48.wasm" <<'PY'
import sys
def leb(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)
def section(kind, body):
    return bytes([kind]) + leb(len(body)) + body
data = bytes((i * 7 + 1) & 0xFF for i in range(256)) * (48 * 1024 * 1024 // 256)
memory = section(5, leb(1) + b"\x00" + leb(768))
segments = section(11, leb(1) + b"\x00" + b"\x41\x00\x0b" + leb(len(data)) + data)
open(sys.argv[1], "wb").write(b"\x00asm\x01\x00\x00\x00" + memory + segments)
PY
fi

echo "wabt $(wasm-interp --version), runs per side: $runs, stores: $stores"
echo "pinned to core $core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
loop_result="run() => i32:62500000"
for ((r = 0; r < runs; ++r)); do
  checked_run loop_ours "$loop_result" taskset -c "$core" "$tool" "$work/loop.wasm" run
  checked_run loop_interp "$loop_result" taskset -c "$core" wasm-interp "$work/loop.wasm" --run-all-exports
  checked_run setup_ours "instantiated $stores" taskset -c "$core" "$tool" "$work/data48.wasm" - "$stores"
  checked_run setup_interp "" taskset -c "$core" bash -c \
    'for ((i = 0; i < $1; ++i)); do wasm-interp "$2" || exit 1; done' loads "$stores" "$work/data48.wasm"
  checked_run startup_interp "" taskset -c "$core" bash -c \
    'for ((i = 0; i < $1; ++i)); do wasm-interp "$2" || exit 1; done' loads "$stores" "$work/empty.wasm"
done
echo "== (a) a loop of 500 million instructions =="
report_pair loop_ours loop_interp "wasm-interp"
read -r ow _ _ < <(median_stats "$work/loop_ours.samples" 1)
read -r pw _ _ < <(median_stats "$work/loop_interp.samples" 1)
awk -v ow="$ow" -v pw="$pw" 'BEGIN { printf "  goal: within 1.1x of wasm-interp: %.2fx (%s)\n", ow / pw, ow <= 1.1 * pw ? "met" : "not met" }'
echo "== (b) $stores stores of a module with a 48 MiB data segment, warm: one compile, memories reused (cold, before the reuse: about 3x) =="
report_pair setup_ours setup_interp "wasm-interp x $stores"
report_goal setup_ours setup_interp "wasm-interp" 5
read -r sw swmin swmax < <(median_stats "$work/startup_interp.samples" 1)
read -r iw _ _ < <(median_stats "$work/setup_interp.samples" 1)
awk -v sw="$sw" -v swmin="$swmin" -v swmax="$swmax" -v iw="$iw" -v n="$stores" 'BEGIN {
  printf "  wasm-interp x %d on an empty module (its start-up): %.3f s [%.3f-%.3f], %.0f%% of (b)\n",
    n, sw, swmin, swmax, 100 * sw / iw }'
