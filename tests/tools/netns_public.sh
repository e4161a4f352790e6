#!/bin/sh
# Runs a test program like netns.sh, in a network namespace of its own holding
# only the loopback interface, and also gives that interface a public address
# (1.1.1.1) that test servers can listen on: programs that rightly refuse to
# fetch from loopback or local-network hosts can then be tested end to end,
# while nothing ever leaves the machine. ORVELLA_TEST_PUBLIC_ADDRESS tells the
# tests the address; it is unset where no namespace can be made (the program
# then runs directly and such tests skip, saying why).
# Usage: netns_public.sh PROGRAM [ARGS...]
uid=$(id -u)
gid=$(id -g)
address=1.1.1.1
setup="ip link set lo up && ip addr add $address/32 dev lo"
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -rn sh -c "$setup && ip -o addr show lo | grep -q ' $address/'" >/dev/null 2>&1; then
    export ORVELLA_TEST_PUBLIC_ADDRESS="$address"
    if [ "$uid" = 0 ]; then
        exec unshare -rn sh -c "$setup"' && exec "$@"' sh "$@"
    fi
    # A second user namespace gives the program back its own user, so file
    # permissions behave as outside (root of the first one bypasses them).
    exec unshare -rn sh -c 'u=$0; g=$1; shift; '"$setup"' && exec unshare --map-user="$u" --map-group="$g" -- "$@"' \
        "$uid" "$gid" "$@"
fi
echo "netns_public.sh: no network namespace with a public address could be made (needs unshare and ip);" \
     "the tests that serve tiles on it skip" >&2
unset ORVELLA_TEST_PUBLIC_ADDRESS
exec "$@"
