#!/usr/bin/env bash
# Starts or stops the throwaway PostgreSQL + PostGIS server of the live tests.
#
#   postgres_fixture.sh start DIR   a new cluster under DIR on 127.0.0.1 and a
#                                   free port, with TLS, SCRAM logins and the
#                                   fixture databases; writes DIR/fixture.env
#   postgres_fixture.sh stop DIR    stops that server and removes DIR
#
# With --stop-after-parent after DIR, start also leaves a watcher that stops
# the server once the calling process (ctest) has gone without stopping it,
# say when the run was interrupted.
#
# The server refuses to run as root, so when started by root its programs run
# as the package's `postgres` user; when it cannot reach DIR's folder, the
# cluster is made under /tmp and DIR becomes a link to it. DIR/fixture.env is written only once everything is ready; on any
# failure the server log's tail is printed, no server is left running and the
# script exits 1. Both commands may be run again at any time.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=db_fixture_common.sh
source "$here/db_fixture_common.sh"
pg_bin=${PGFIX_PG_BIN:-/usr/lib/postgresql/15/bin}
gis_password='gis-pw-7Qx'
marker=.postgres_fixture

# The caller's PG* variables would steer our own psql and pg_ctl.
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^PG' || true)

die() {
    echo "postgres_fixture: $*" >&2
    exit 1
}

usage() { die "usage: postgres_fixture.sh start|stop DIR"; }

[ $# -eq 2 ] || [ $# -eq 3 ] && [ "${3:---stop-after-parent}" = --stop-after-parent ] || usage
command=$1
stop_after_parent=${3:-}
# DIR as named (a link when the cluster lives under /tmp), and where it is.
link=$(realpath -m -s -- "$2")
dir=$(realpath -m -- "$2")
case "$dir" in
/ | /tmp | /home | /root | /usr | /var | /etc) die "refusing to use '$dir' as the fixture directory" ;;
esac

if [ "$(id -u)" = 0 ]; then
    getent passwd postgres >/dev/null || die "running as root needs the 'postgres' user to run the server"
    as_server() { (cd "$dir" && runuser -u postgres -- "$@"); }
else
    as_server() { (cd "$dir" && "$@"); }
fi

# The socket directory: DIR itself, unless its path is too long for a
# socket name (about 107 bytes); then a short directory under /tmp, named in
# DIR/socket_dir so that stop removes it too.
socket_dir_of() {
    if [ -f "$dir/socket_dir" ]; then cat "$dir/socket_dir"; else echo "$dir"; fi
}

stop_server() {
    [ -d "$dir" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_server "$pg_bin/pg_ctl" -D "$dir/data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
        # A postmaster that pg_ctl could not stop is ended by the id it wrote.
        local pid
        pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null || true)
        if [[ "$pid" =~ ^[0-9]+$ ]] && [ -r "/proc/$pid/cmdline" ] &&
            tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$dir/data"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
}


do_stop() {
    stop_server
    remove_dir "$dir"
    if [ -L "$link" ]; then rm -f -- "$link"; fi
}




# A value between single quotes in postgresql.conf.
conf_quote() { printf "'%s'" "${1//\'/\'\'}"; }


write_config() {
    local port=$1 sockets=$2
    {
        echo ""
        echo "# The live tests' server."
        echo "listen_addresses = '127.0.0.1'"
        echo "port = $port"
        echo "unix_socket_directories = $(conf_quote "$sockets")"
        echo "unix_socket_permissions = 0700"
        echo "ssl = on"
        echo "ssl_cert_file = $(conf_quote "$dir/server.crt")"
        echo "ssl_key_file = $(conf_quote "$dir/server.key")"
        echo "password_encryption = scram-sha-256"
        echo "fsync = off"
        echo "synchronous_commit = off"
        echo "full_page_writes = off"
        echo "max_connections = 200"
        echo "shared_buffers = 128MB"
        echo "max_wal_size = 2GB"
        echo "checkpoint_timeout = 30min"
        echo "log_min_messages = warning"
        echo "log_line_prefix = '%m [%p] %q%u@%d '"
    } >"$dir/server.conf"
    cp "$dir/postgresql.conf.initdb" "$dir/data/postgresql.conf"
    cat "$dir/server.conf" >>"$dir/data/postgresql.conf"
    cat >"$dir/data/pg_hba.conf" <<'EOF'
# The setup's own socket; every other login by SCRAM password over TCP.
local all postgres trust
host  all all 127.0.0.1/32 scram-sha-256
EOF
    [ "$(id -u)" != 0 ] || chown postgres: "$dir/data/postgresql.conf" "$dir/data/pg_hba.conf"
}

psql_super() {
    local db=$1
    shift
    as_server "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$(socket_dir_of)" -p "$port" -U postgres -d "$db" "$@"
}

failed() {
    local status=$?
    trap - EXIT
    echo "postgres_fixture: start failed (status $status)" >&2
    if [ -f "$dir/server.log" ]; then
        echo "---- the last lines of $dir/server.log ----" >&2
        tail -n 40 "$dir/server.log" >&2 || true
    fi
    stop_server
    exit 1
}

do_start() {
    do_stop
    check_reachable postgres pgfix
    [ -x "$pg_bin/initdb" ] || die "no PostgreSQL server programs in '$pg_bin'"
    command -v openssl >/dev/null || die "openssl is needed to make the server's certificates"

    mkdir -p "$dir"
    chmod 0700 "$dir"
    : >"$dir/$marker"
    trap failed EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    local sockets=$dir
    if [ $((${#dir} + 20)) -gt 100 ]; then
        sockets=$(mktemp -d /tmp/pgfix-sock.XXXXXX)
        echo "$sockets" >"$dir/socket_dir"
    fi

    make_certificates "Orvella fixture CA" localhost "IP:127.0.0.1,DNS:localhost"
    local super_password
    super_password=$(openssl rand -hex 24)
    printf '%s\n' "$super_password" >"$dir/superuser.pw"
    chmod 0600 "$dir/superuser.pw"
    if [ "$(id -u)" = 0 ]; then chown -R postgres: "$dir" "$sockets"; fi

    as_server "$pg_bin/initdb" -D "$dir/data" -U postgres -A scram-sha-256 --pwfile="$dir/superuser.pw" \
        -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        false
    }
    rm -f -- "$dir/superuser.pw"
    cp "$dir/data/postgresql.conf" "$dir/postgresql.conf.initdb"

    # The free port may be taken between the probe and the server's bind:
    # try a few.
    local attempt started=0
    port=0
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        write_config "$port" "$sockets"
        if as_server "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 120 start >/dev/null; then
            started=1
            break
        fi
        stop_server
    done
    [ "$started" = 1 ] || false

    psql_super postgres -v gis_password="$gis_password" <"$here/postgres_fixture_setup.sql"
    psql_super gis <"$here/postgres_fixture.sql"
    psql_super many <"$here/postgres_fixture_many.sql"

    local env=$dir/fixture.env
    {
        echo "PGFIX_HOST=127.0.0.1"
        echo "PGFIX_PORT=$port"
        echo "PGFIX_USER=gis"
        echo "PGFIX_PASSWORD=$gis_password"
        echo "PGFIX_CA=$dir/ca.pem"
        echo "PGFIX_OTHER_CA=$dir/other_ca.pem"
        echo "PGFIX_SOCKET=$sockets"
        echo "PGFIX_SUPERUSER=postgres"
        echo "PGFIX_BIN=$pg_bin"
    } >"$env.tmp"
    mv -f -- "$env.tmp" "$env"
    trap - EXIT
    if [ -n "$stop_after_parent" ]; then watch_parent_until "$here/postgres_fixture.sh" fixture.env; fi
    echo "postgres_fixture: server on 127.0.0.1:$port ($dir)"
}

case "$command" in
start) do_start ;;
stop) do_stop ;;
*) usage ;;
esac
