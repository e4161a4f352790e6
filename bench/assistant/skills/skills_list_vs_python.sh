#!/usr/bin/env bash
# The skills catalogue as a whole process: skills_list_tool beside a Python
# script (skills_list.py, Debian's python3 with python3-yaml) reading the
# same SKILL.md files and merging the same lists.
#
#   bench/assistant/skills/skills_list_vs_python.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_skills_list_tool (default build-bench at the top of the work tree);
# RUNS (default 11) and CORES (default 2: the core both sides are pinned to)
# may also be given as environment variables.
#
# Like with like:
# - A user's skills folder and a shared skills folder of 200 skill folders
#   each (a SKILL.md of about 3 KB in every one: front matter with name and
#   description, a Markdown body), 20 names in both, one user skill named like
#   a built-in, and a skills.json switching 100 shared skills on and two
#   skills off.
# - Ours: every SKILL.md read (link check, size cap, UTF-8 check) and parsed,
#   merged with the six built-in skills and the state file; one line per
#   entry (name, source, on, description).
# - The peer: the same files read and their front matter loaded with
#   yaml.safe_load, merged by the same rules, printing the same lines.
# - Both sides must print the same 386 lines (checked every run); runs
#   alternate (ours, Python, ...); medians are printed with min and max.
#
# Measured 2026-12-29, Python 3.11.2, PyYAML 6.0, RUNS=11, pinned to core 2.
# Wall seconds, median [min-max]; peak RSS; ratio = Python's median over ours.
#
#                                        ours                      python3 + PyYAML          ratio
#   200 user + 200 shared skills         0.040 [0.040-0.050] 27 MiB  0.170 [0.160-0.180] 13 MiB  4.25x
#
# The goal of 5x is not met. Of our 40 ms, about 33 ms pass before main: the
# program links the whole engine, and the dynamic loader maps 84 shared
# libraries and resolves some 35,000 symbol relocations (a run over empty
# folders takes as long). The catalogue itself takes 3 to 5 ms in process;
# Python spends about 40 ms starting and importing yaml and 125 ms on the
# catalogue.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-11}}
cores=${CORES:-2}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_skills_list_tool)
need_program /usr/bin/time time
if ! /usr/bin/python3 -c 'import yaml' 2>/dev/null; then
  echo "PyYAML is not installed (Debian package python3-yaml)" >&2
  exit 1
fi
bench_work_dir

config="$work/config"
home="$work/home"
rm -rf "$config" "$home"
mkdir -p "$config/skills" "$home/.agents/skills"
# The body: a few Markdown sections of steps, about 3 KB.
body=$(awk 'BEGIN {
  for (s = 1; s <= 6; s++) {
    printf "## Step %d\n\n", s;
    for (l = 1; l <= 5; l++)
      printf "- Call `run_command` with `layer.symbology` and {\"layer\": \"cities\", \"type\": \"graduated\", \"field\": \"pop_max\"}; check the result with `list_layers` (line %d).\n", l;
    printf "\n";
  }
}')
make_skill() {  # FOLDER NAME
  mkdir -p "$1"
  printf -- '---\nname: %s\ndescription: Do the task %s with the layers of the map, step by step, and report what changed.\nlicense: MIT\n---\n\n# The task %s\n\n%s\n' \
    "$2" "$2" "$2" "$body" > "$1/SKILL.md"
}
for i in $(seq -w 0 199); do
  make_skill "$home/.agents/skills/s-$i" "s-$i"
  if [ "$i" -lt 20 ]; then name="s-$i"; elif [ "$i" = 20 ]; then name=add-data; else name="u-$i"; fi
  make_skill "$config/skills/folder-$i" "$name"
done
enabled=$(seq -w 0 2 199 | sed 's/^/"s-/; s/$/"/' | paste -sd, -)
printf '{"disabled": ["explore-data", "u-150"], "enabled": [%s]}\n' "$enabled" > "$config/skills.json"

export ORVELLA_CONFIG_DIR="$config" HOME="$home"
echo "skills: 200 user + 200 shared ($(du -sh --apparent-size "$work" | cut -f1)), runs per side: $runs, $(/usr/bin/python3 --version), PyYAML $(/usr/bin/python3 -c 'import yaml; print(yaml.__version__)')"
echo "pinned to core $cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((r = 0; r < runs; ++r)); do
  checked_run ours 'u-199' taskset -c "$cores" "$tool"
  cp "$work/out.txt" "$work/ours.lines"
  checked_run python 'u-199' taskset -c "$cores" /usr/bin/python3 "$root/bench/assistant/skills/skills_list.py" "$root/assets/skills"
  same_lines catalogues "$work/ours.lines" "$work/out.txt" 386
done
echo "== skills catalogue: 200 user + 200 shared skill folders, built-ins and skills.json (the same 386 entries both sides) =="
report_pair ours python "python3 + PyYAML"
report_goal ours python python3 5
