#!/bin/sh
# Runs a test program in a network namespace of its own that holds only the
# loopback interface, so no test can reach another machine. Where the machine
# does not allow that (no user namespaces, no `ip` to bring loopback up), the
# program runs directly.
# Usage: netns.sh PROGRAM [ARGS...]
uid=$(id -u)
gid=$(id -g)
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -rn sh -c 'ip link set lo up && ip -o link show lo | grep -q "[<,]UP[,>]"' >/dev/null 2>&1; then
    if [ "$uid" = 0 ]; then
        exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
    fi
    # A second user namespace gives the program back its own user, so file
    # permissions behave as outside (root of the first one bypasses them).
    exec unshare -rn sh -c 'u=$0; g=$1; shift; ip link set lo up && exec unshare --map-user="$u" --map-group="$g" -- "$@"' \
        "$uid" "$gid" "$@"
fi
exec "$@"
