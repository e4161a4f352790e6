#!/usr/bin/env bash
# sync_after.sh FILE COMMAND...: runs COMMAND, then flushes FILE (which it
# wrote) and its folder to disk. Our programs write their files atomically
# and sync them before renaming; a peer timed through this script pays for
# a durable file too.
set -euo pipefail
file=$1
shift
"$@"
sync -- "$file" "$(dirname -- "$file")"
