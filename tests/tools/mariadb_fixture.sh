#!/usr/bin/env bash
# Starts or stops the throwaway MariaDB server of the live tests.
#
#   mariadb_fixture.sh start DIR [--no-tls] [--small] [--stop-after-parent]
#       a new server under DIR on 127.0.0.1 and a free port, with TLS from a
#       test authority (none with --no-tls), the login gis and the fixture
#       databases (--small: 10,000 parcels instead of 1,000,000, a start of
#       a few seconds); writes DIR/fixture.env
#   mariadb_fixture.sh restart DIR [--no-tls]
#       stops the server of DIR and starts it again on the same port with the
#       same data, with TLS or (--no-tls) without; rewrites DIR/fixture.env
#   mariadb_fixture.sh stop DIR
#       stops that server and removes what start made under DIR
#
# With --stop-after-parent, start also leaves a watcher that stops the
# server once the calling process (ctest, or the test that started it) has
# gone without stopping it, say when the run was interrupted.
#
# The server refuses to run as root unless told which user to be, so when
# started by root it runs as the package's `mysql` user; when that user
# cannot reach DIR's folder, the server's files go under /tmp and DIR
# becomes a link to them. The set-up logs in as root over the local socket
# (socket authentication: root only from the root account). DIR/fixture.env
# is written only once everything is ready; on any failure the server log's
# tail is printed, no server is left running and the script exits 1. Every
# command may be run again at any time.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=db_fixture_common.sh
source "$here/db_fixture_common.sh"
bin_dir=${MYFIX_BIN_DIR:-/usr/bin}
server=${MYFIX_SERVER:-/usr/sbin/mariadbd}
marker=.mariadb_fixture

# The caller's MYSQL_* variables (MYSQL_PWD, MYSQL_HOST, MYSQL_TCP_PORT ...)
# would steer our own client.
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(MYSQL|MARIADB|LIBMYSQL)_' || true)

die() {
    echo "mariadb_fixture: $*" >&2
    exit 1
}

usage() {
    die "usage: mariadb_fixture.sh start DIR [--no-tls] [--small] [--stop-after-parent] | restart DIR [--no-tls] | stop DIR"
}

[ $# -ge 2 ] || usage
command=$1
no_tls=
small=
stop_after_parent=
for option in "${@:3}"; do
    case "$option" in
    --no-tls) no_tls=1 ;;
    --small) small=1 ;;
    --stop-after-parent) stop_after_parent=1 ;;
    *) usage ;;
    esac
done
case "$command" in
start) ;;
restart) [ -z "$stop_after_parent$small" ] || usage ;;
stop) [ $# -eq 2 ] || usage ;;
*) usage ;;
esac
# DIR as named (a link when the files live under /tmp), and where it is.
link=$(realpath -m -s -- "$2")
dir=$(realpath -m -- "$2")
case "$dir" in
/ | /tmp | /home | /root | /usr | /var | /etc) die "refusing to use '$dir' as the fixture directory" ;;
esac

if [ "$(id -u)" = 0 ]; then
    server_user=mysql
    getent passwd "$server_user" >/dev/null || die "running as root needs the 'mysql' user to run the server"
    superuser=root
else
    server_user=$(id -un)
    superuser=$server_user
fi

# The server writes its pid file and log into DIR/run, a folder of its own
# user. Its socket lives there too, unless that path is too long for a
# socket name (about 107 bytes); then in a short directory under /tmp, named
# in DIR/socket_dir so that stop removes it too.
socket_dir_of() {
    if [ -f "$dir/socket_dir" ]; then cat "$dir/socket_dir"; else echo "$dir/run"; fi
}

# The server's process id, when the process of DIR's pid file is still this
# fixture's server.
server_pid() {
    local pid cmdline
    pid=$(head -n 1 "$dir/run/server.pid" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] || return 0
    cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)
    if [[ "$cmdline" == *" --datadir=$dir/data "* ]]; then echo "$pid"; fi
}

stop_server() {
    [ -d "$dir" ] || return 0
    local pid waited
    pid=$(server_pid)
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    # A clean shutdown takes a second or two; a server still there after 60
    # is killed.
    for waited in $(seq 1 300); do
        [ -e "/proc/$pid" ] || break
        sleep 0.2
    done
    if [ -e "/proc/$pid" ]; then
        kill -KILL "$pid" 2>/dev/null || true
        while [ -e "/proc/$pid" ]; do sleep 0.1; done
    fi
    rm -f -- "$dir/run/server.pid"
}


do_stop() {
    # The mark goes first: a watcher seeing it gone stops watching.
    rm -f -- "$dir/watched" "$dir/fixture.env"
    stop_server
    remove_dir "$dir/run"
    if [ -L "$link" ]; then rm -f -- "$link"; fi
}





mariadb_super() {
    "$bin_dir/mariadb" --no-defaults --protocol=socket --socket="$(socket_dir_of)/sock" \
        --user="$superuser" --batch --skip-column-names "$@"
}

# Starts the server on `port` (TLS unless no_tls) and waits until it
# answers; 1 when it ended or did not answer in time.
launch() {
    local port=$1
    local args=(--no-defaults "--datadir=$dir/data" "--user=$server_user"
        --bind-address=127.0.0.1 "--port=$port" "--socket=$(socket_dir_of)/sock"
        "--pid-file=$dir/run/server.pid" "--log-error=$dir/run/error.log" "--tmpdir=$dir/tmp"
        --skip-name-resolve --local-infile=1 --max-connections=300
        --performance-schema=OFF --skip-log-bin --character-set-server=utf8mb4
        --collation-server=utf8mb4_general_ci
        --innodb-buffer-pool-size=512M --innodb-log-file-size=256M
        --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --sync-binlog=0)
    if [ -z "$no_tls" ]; then
        args+=("--ssl-ca=$dir/ca.pem" "--ssl-cert=$dir/server.crt" "--ssl-key=$dir/server.key")
    fi
    rm -f -- "$dir/run/server.pid"
    # Its own session and no inherited streams: the caller's process group
    # and pipes are not the server's.
    setsid -f "$server" "${args[@]}" </dev/null >>"$dir/server.out" 2>&1
    local tries
    for tries in $(seq 1 600); do
        # The server answers on its socket once it listens on its port too
        # (no login over TCP exists yet to ask there).
        if [ -n "$(server_pid)" ] &&
            [ "$(mariadb_super --connect-timeout=2 -e 'SELECT @@port' 2>/dev/null || true)" = "$port" ]; then
            return 0
        fi
        # The server gone (the port taken, a bad option) ends the wait.
        if [ "$tries" -gt 25 ] && [ -z "$(server_pid)" ]; then return 1; fi
        sleep 0.1
    done
    echo "mariadb_fixture: the server did not answer on 127.0.0.1:$port within 60 seconds" >&2
    return 1
}

write_env() {
    local port=$1 password=$2
    local env=$dir/fixture.env
    # It holds the login's password: readable by its owner only.
    (umask 077 && : >"$env.tmp")
    {
        echo "MYFIX_HOST=127.0.0.1"
        echo "MYFIX_PORT=$port"
        echo "MYFIX_USER=gis"
        echo "MYFIX_PASSWORD=$password"
        if [ -z "$no_tls" ]; then echo "MYFIX_CA=$dir/ca.pem"; else echo "MYFIX_CA="; fi
        echo "MYFIX_OTHER_CA=$dir/other_ca.pem"
        echo "MYFIX_SOCKET=$(socket_dir_of)/sock"
        echo "MYFIX_SUPERUSER=$superuser"
        echo "MYFIX_BIN=$bin_dir"
        echo "MYFIX_DIR=$link"
    } >"$env.tmp"
    mv -f -- "$env.tmp" "$env"
}

failed() {
    local status=$?
    trap - EXIT
    echo "mariadb_fixture: $command failed (status $status)" >&2
    local log
    for log in "$dir/install.log" "$dir/run/error.log" "$dir/server.out"; do
        if [ -s "$log" ]; then
            echo "---- the last lines of $log ----" >&2
            tail -n 40 "$log" >&2 || true
        fi
    done
    rm -f -- "$dir/watched" "$dir/fixture.env"
    stop_server
    exit 1
}

do_start() {
    do_stop
    check_reachable "$server_user" myfix
    [ -x "$server" ] || die "no MariaDB server at '$server'"
    [ -x "$bin_dir/mariadb" ] && [ -x "$bin_dir/mariadb-install-db" ] ||
        die "no MariaDB client programs in '$bin_dir'"
    command -v openssl >/dev/null || die "openssl is needed to make the server's certificates"

    mkdir -p "$dir"
    chmod 0711 "$dir"
    : >"$dir/$marker"
    trap failed EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    mkdir -p "$dir/run"
    local sockets=$dir/run
    if [ $((${#dir} + 9)) -gt 100 ]; then
        sockets=$(mktemp -d /tmp/myfix-sock.XXXXXX)
        echo "$sockets" >"$dir/socket_dir"
    fi
    if [ "$(id -u)" = 0 ]; then chown "$server_user": "$dir/run" "$sockets"; fi

    # The server's certificate names only the address 127.0.0.1 (no DNS name,
    # and a common name that is no host name), so connecting to "localhost"
    # is a host-name mismatch while the chain still verifies.
    make_certificates "Orvella MariaDB fixture CA" "Orvella MariaDB fixture server" "IP:127.0.0.1"
    if [ "$(id -u)" = 0 ]; then chown "$server_user": "$dir/server.key"; fi
    # Temporary tables of its own: servers of parallel tests (and whatever
    # else cleans the shared /tmp) never meet in one folder.
    mkdir -p "$dir/tmp"
    if [ "$(id -u)" = 0 ]; then chown "$server_user": "$dir/tmp"; fi
    "$bin_dir/mariadb-install-db" --no-defaults "--datadir=$dir/data" "--user=$server_user" \
        "--tmpdir=$dir/tmp" \
        --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
        >"$dir/install.log" 2>&1

    # The free port may be taken between the probe and the server's bind:
    # try a few.
    local attempt started=0 port=0
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        if launch "$port"; then
            started=1
            break
        fi
        stop_server
    done
    [ "$started" = 1 ] || false
    if [ -n "$stop_after_parent" ]; then
        # Started as soon as the server runs, so that a start killed while it
        # loads the data leaves no server behind; a stop removes the mark.
        : >"$dir/watched"
        watch_parent_until "$here/mariadb_fixture.sh" watched
    fi
    echo "$port" >"$dir/port"

    local password
    password=gis-$(openssl rand -hex 12)
    (umask 077 && echo "$password" >"$dir/gis.pw")
    local parcels=1000000
    if [ -n "$small" ]; then parcels=10000; fi
    { echo "SET @parcel_count = $parcels;" && cat "$here/mariadb_fixture.sql"; } | mariadb_super
    mariadb_super <<EOF
CREATE USER 'gis'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'gis'@'localhost' IDENTIFIED BY '$password';
GRANT SELECT ON gis.* TO 'gis'@'127.0.0.1', 'gis'@'localhost';
GRANT SELECT ON other.* TO 'gis'@'127.0.0.1', 'gis'@'localhost';
GRANT INSERT, DELETE ON gis.scratch TO 'gis'@'127.0.0.1', 'gis'@'localhost';
EOF
    # A login whose method would send the password itself (PAM's), for the
    # tests of plain connections: made here, before any test runs, since
    # installing a plugin changes the whole server under the tests running.
    mariadb_super <<'EOF'
INSTALL SONAME 'auth_pam';
CREATE USER 'mys_pam'@'127.0.0.1' IDENTIFIED VIA pam USING 'orvella-none';
EOF

    write_env "$port" "$password"
    trap - EXIT
    echo "mariadb_fixture: server on 127.0.0.1:$port ($dir)"
}

do_restart() {
    [ -f "$dir/$marker" ] && [ -f "$dir/port" ] && [ -f "$dir/gis.pw" ] ||
        die "'$dir' holds no fixture server to restart"
    local port password
    port=$(cat "$dir/port")
    password=$(cat "$dir/gis.pw")
    trap failed EXIT
    stop_server
    local attempt started=0
    # The port was just freed; the kernel may keep it a moment.
    for attempt in 1 2 3 4 5; do
        if launch "$port"; then
            started=1
            break
        fi
        stop_server
        sleep 1
    done
    [ "$started" = 1 ] || false
    write_env "$port" "$password"
    trap - EXIT
    echo "mariadb_fixture: server restarted on 127.0.0.1:$port${no_tls:+ without TLS} ($dir)"
}

case "$command" in
start) do_start ;;
restart) do_restart ;;
stop) do_stop ;;
esac
