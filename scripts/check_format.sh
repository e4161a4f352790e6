#!/usr/bin/env bash
# Lists the C++ sources under src/, tests/, bench/ and fuzz/ that the tree's
# .clang-format would change, and fails when there is any. With --fix, formats
# them in place instead.
# Usage: check_format.sh ROOT [--fix]
set -u
root=${1:-.}
fix=${2:-}
command -v clang-format >/dev/null || { echo "clang-format is not installed (make setup installs it)"; exit 1; }
cd "$root" || exit 1
files=()
for top in src tests bench fuzz; do
  [ -d "$top" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$top" -type f \
      \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0)
done
[ ${#files[@]} -eq 0 ] && exit 0
if [ "$fix" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 32 clang-format -i
  exit $?
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 32 clang-format --dry-run 2>&1 \
      | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "not formatted (make format formats them):"
  echo "$bad"
  exit 1
fi
exit 0
