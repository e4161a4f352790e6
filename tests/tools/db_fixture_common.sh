# The pieces the throwaway database servers of the tests share
# (postgres_fixture.sh, mariadb_fixture.sh source this file). They work on
# the caller's variables: `dir` (the fixture's folder, as it is), `link`
# (DIR as named), `marker` (the file that marks a fixture's folder) and the
# caller's `die` and `socket_dir_of`.

# A free TCP port on 127.0.0.1 (the server may still lose it to another
# program before it binds: callers try again).
free_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# Removes the fixture's folder, and its socket folder when that lives apart
# from SOCKETS_HOME (the folder sockets go to when the path is short enough).
remove_dir() {
    local sockets_home=$1
    [ -e "$dir" ] || return 0
    [ -d "$dir" ] || die "'$dir' is not a directory"
    if [ ! -e "$dir/$marker" ] && [ -n "$(ls -A "$dir")" ]; then
        die "'$dir' holds files that are not a fixture's; not removing it"
    fi
    local sockets
    sockets=$(socket_dir_of)
    if [ "$sockets" != "$sockets_home" ]; then rm -rf -- "$sockets"; fi
    rm -rf -- "$dir"
}

# When run as root, makes sure SERVER_USER can reach DIR's folder; when it
# cannot (a build under /root, say), the files go to a folder of their own
# under /tmp named PREFIX.XXXXXX and DIR links to it.
check_reachable() {
    local server_user=$1 prefix=$2
    [ "$(id -u)" = 0 ] || return 0
    local parent
    parent=$(dirname "$link")
    mkdir -p -- "$parent"
    runuser -u "$server_user" -- test -x "$parent" && return 0
    dir=$(mktemp -d "/tmp/$prefix.XXXXXX")
    ln -sfn -- "$dir" "$link"
}

# Stops the server once the calling process has gone, unless a stop came
# first and removed DIR/MARK. Detached, so that an interrupt of the caller's
# process group does not reach it. SCRIPT is the fixture script to stop with.
watch_parent_until() {
    local script=$1 mark=$2 parent=$PPID
    setsid -f bash -c 'while kill -0 "$1" 2>/dev/null && [ -e "$3/$4" ]; do sleep 2; done
        if [ -e "$3/$4" ]; then bash "$2" stop "$3"; fi' \
        watcher "$parent" "$script" "$link" "$mark" </dev/null >/dev/null 2>&1
}

# The test authority (DIR/ca.pem), the server's certificate it signed
# (DIR/server.crt and DIR/server.key, common name CN and the
# subjectAltName SAN) and an unrelated authority that signed nothing here
# (DIR/other_ca.pem): verifying against it fails.
make_certificates() {
    local ca_name=$1 cn=$2 san=$3
    local tls=$dir/tls
    mkdir -p "$tls"
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$tls/ca.key" -out "$dir/ca.pem" -days 30 \
        -subj "/CN=$ca_name" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new "${ec[@]}" -keyout "$dir/server.key" -out "$tls/server.csr" -subj "/CN=$cn" 2>/dev/null
    cat >"$tls/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
    openssl x509 -req -in "$tls/server.csr" -CA "$dir/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
        -out "$dir/server.crt" -days 30 -extfile "$tls/server.ext" 2>/dev/null
    openssl req -x509 "${ec[@]}" -keyout "$tls/other_ca.key" -out "$dir/other_ca.pem" -days 30 \
        -subj "/CN=Orvella unrelated CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl verify -CAfile "$dir/ca.pem" "$dir/server.crt" >/dev/null
    rm -rf -- "$tls"
    chmod 0600 "$dir/server.key"
    chmod 0644 "$dir/ca.pem" "$dir/other_ca.pem" "$dir/server.crt"
}
