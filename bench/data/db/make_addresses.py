"""Writes N generated database and web addresses, one a line, for the
address-cleaning comparison: two thirds hold nothing to take out (users,
ports, paths, ordinary options such as sslmode=require), a third carry
secrets (user-information passwords, password/pass items, token, sig/sv/se,
api_key, X-Amz-Signature or code/state items, empty items, fragments).

    /usr/bin/python3 make_addresses.py N OUT

Deterministic (fixed seed). Only forms on which Python's urlsplit and our
parser agree are written: ASCII, "@" only before the host, no "/", "?" or
"#" in passwords, no "+" or "%" in item names.
"""
import random
import sys

SCHEMES = ["postgres", "postgresql", "mysql", "mariadb", "mssql", "https"]
ORDINARY = ["sslmode=require", "application_name=gis", "connect_timeout=10", "encrypt=strict",
            "ssl=1", "charset=utf8mb4", "region=eu-west-1", "format=json", "layers=roads%2Crail",
            "Trust=no", "f=pjson", "version=1.3.0"]
SECRET = ["password={p}", "pass={p}", "Password={p}", "token={t}", "api_key={t}",
          "X-Amz-Signature={t}", "sig={t}&sv=2022-11-02&se=2030-01-01", "code={t}&state=s1",
          "access_token={t}", "client_secret={t}", "PWD={p}"]
ALNUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def word(rng, lo, hi):
    return "".join(rng.choice(ALNUM) for _ in range(rng.randint(lo, hi)))


def password(rng):
    return word(rng, 4, 10) + rng.choice(["", "%40", "%21", "%2F", "-", "_", "."]) + word(rng, 0, 4)


def address(rng, i, secret):
    out = rng.choice(SCHEMES) + "://"
    kinds = ["userinfo", "item", "item", "fragment", "empty"] if secret else []
    kind = rng.choice(kinds) if secret else None
    user = rng.choice(["", "ann", "sa", "root", "gis_reader", "u" + str(i % 997)])
    if kind == "userinfo":
        out += (user or rng.choice(["", "bob"])) + ":" + password(rng) + "@"
    elif user:
        out += user + "@"
    out += "db%d.example.internal" % (i % 5003)
    if rng.random() < 0.5:
        out += ":%d" % rng.choice([5432, 3306, 1433, 15432])
    out += rng.choice(["/gis", "/shop", "/sales", "/a/b", "", "/my%20db", "/wms"])
    items = rng.sample(ORDINARY, rng.randint(0, 3))
    if kind == "item":
        items.insert(rng.randint(0, len(items)),
                     rng.choice(SECRET).format(p=password(rng), t=word(rng, 8, 24)))
    elif kind == "empty":
        items = items + [""] + rng.sample(ORDINARY, 1)
    if items:
        out += "?" + "&".join(items)
    if kind == "fragment":
        out += "#" + word(rng, 1, 6)
    return out


def main():
    n = int(sys.argv[1])
    rng = random.Random(20261220)
    with open(sys.argv[2], "w", encoding="ascii") as f:
        for i in range(n):
            f.write(address(rng, i, i % 3 == 2))
            f.write("\n")


if __name__ == "__main__":
    main()
