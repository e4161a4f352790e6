"""The peer of bench_clean_addresses_tool: the same cleaning of database and
web addresses with Python's own URL parser (urllib.parse.urlsplit and
parse_qsl) and the same secret-name rules, one address a line.

    /usr/bin/python3 clean_addresses.py IN OUT

Like the tool: the user information loses its password (and goes when it has
no user), the fragment goes, empty query items and "pass"/"password" items
go, then every secret-named item goes; the items left keep their bytes and
order. Python's parser differs from ours on some inputs the generator avoids:
"@" outside the user information, "/", "?" or "#" inside a password, "+" and
percent escapes in item names, tabs and newlines (urlsplit removes them),
leading blanks, and text without "://".
"""
import sys
from urllib.parse import parse_qsl, urlsplit

SECRET_NAMES = {
    "key", "pwd", "pass", "sig", "sas", "token", "apikey", "secret", "passwd", "cookie",
    "bearer", "api_key", "api-key", "id_token", "password", "x-api-key", "accesskey",
    "signature", "access_key", "set-cookie", "passphrase", "privatekey", "accesskeyid",
    "private_key", "access_token", "refresh_token", "access_key_id", "client_secret",
    "authorization", "proxy-authorization",
}
SAS_NAMES = {
    "sv", "ss", "se", "sp", "sr", "st", "si", "spr", "sip", "srt", "skt", "ske", "sks",
    "skv", "sdd", "skoid", "sktid",
}


def is_secret_name(n):
    return (n in SECRET_NAMES or n.startswith("x-amz-") or n.startswith("x-goog-")
            or "password" in n or "passwd" in n or "secret" in n or "token" in n)


def clean(line):
    sep = line.index("://")
    parts = urlsplit(line)
    user, at, host = parts.netloc.rpartition("@")
    user = user.partition(":")[0] if at else ""
    raw = [p for p in parts.query.split("&") if p] if parts.query else []
    names = [name.lower() for name, _ in parse_qsl(parts.query, keep_blank_values=True)]
    items = [(p, n) for p, n in zip(raw, names) if n not in ("pass", "password")]
    present = {n for _, n in items}
    sas = "sig" in present and "sv" in present
    state = "state" in present
    kept = [p for p, n in items
            if not (is_secret_name(n) or (sas and n in SAS_NAMES) or (state and n == "code"))]
    out = line[:sep] + "://" + (user + "@" if user else "") + host + parts.path
    if kept:
        out += "?" + "&".join(kept)
    return out


def main():
    with open(sys.argv[1], encoding="ascii") as src, open(sys.argv[2], "w", encoding="ascii") as dst:
        for line in src:
            dst.write(clean(line.rstrip("\n")))
            dst.write("\n")


if __name__ == "__main__":
    main()
