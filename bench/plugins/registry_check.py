#!/usr/bin/env python3
"""The python peer of bench_registry_parse_tool: reads a registry document
with json.load and keeps, checks, cleans and sorts its entries by the same
rules as the registry listing, then prints "read N entries".

    registry_check.py FILE [REGISTRY_ADDRESS]

Rules: the first 100,000 elements of the list (the document, or its last
"plugins" member); an entry is an object of the known keys (the last of a
key given twice counts) or a list of their values in key order; every
member of the right kind (texts, a list of texts, a whole number, the
words of runtime and permissions as a string or an object {"word": null},
translations as objects of texts); id, name, version, package and sha256
present; the id rule, the version grammar, a lower-case hex digest, a name
not blank, the package resolved beside the document and an allowed
address; the first valid entry of an id wins; homepage, python and
translations cleaned; sorted stably by the lower-cased name."""
import json
import os
import sys

KEYS = ("id", "name", "version", "description", "author", "homepage",
        "license", "categories", "package", "sha256", "size",
        "minOrvellaVersion", "permissions", "i18n", "runtime", "python")
REQUIRED = ("id", "name", "version", "package", "sha256")
TEXTS = ("id", "name", "version", "description", "author", "homepage",
         "license", "package", "sha256", "minOrvellaVersion")
RUNTIMES = ("wasm", "process", "skills")
PERMISSIONS = ("edit", "files", "network")
MAX_ENTRIES = 100_000
# Unicode White_Space, which the name's trim strips (str.strip also strips
# U+001C to U+001F).
WHITE = "\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005" \
        "\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
HEX = set("0123456789abcdef")
DIGITS = set("0123456789")
LOWER = set("abcdefghijklmnopqrstuvwxyz")


class Negative(int):
    """A whole number written with a minus sign (-0 included): no size."""


def word(value, names):
    if type(value) is str:
        return value if value in names else None
    if type(value) is dict and len(value) == 1:
        (key, inner), = value.items()
        if key in names and inner is None:
            return key
    return None


def member_ok(key, v):
    if key in TEXTS:
        return type(v) is str
    if key == "categories":
        return type(v) is list and all(type(c) is str for c in v)
    if key == "size":
        return type(v) is int and 0 <= v < 1 << 64
    if key == "permissions":
        return type(v) is list and all(word(p, PERMISSIONS) for p in v)
    if key == "i18n":
        return type(v) is dict and all(
            type(t) is dict and all(type(s) is str for s in t.values())
            for t in v.values())
    if key == "runtime":
        return word(v, RUNTIMES) is not None
    return v is None or type(v) is str  # python


def read_entry(element):
    if type(element) is dict:
        e = {k: element[k] for k in KEYS if k in element}
    elif type(element) is list:
        if len(element) > len(KEYS):
            return None
        e = dict(zip(KEYS, element))
    else:
        return None
    if not all(member_ok(k, v) for k, v in e.items()):
        return None
    if not all(k in e for k in REQUIRED):
        return None
    return e


def valid_id(s):
    return 0 < len(s) <= 64 and s[0] in LOWER and all(
        c in LOWER or c in DIGITS or c == "-" for c in s[1:])


def valid_version(s):
    rest = s.strip(WHITE).lstrip("v")
    for i, c in enumerate(rest):
        if c in "-+":
            rest = rest[:i]
            break
    parts = rest.split(".")
    return len(parts) <= 3 and all(
        p and all(c in DIGITS for c in p) and int(p) < 1 << 64 for p in parts)


def resolve(base, ref):
    if "://" in ref:
        return ref
    scheme_end = base.find("://")
    if scheme_end < 0:
        return ref
    p = scheme_end + 3
    if ref.startswith("/"):
        slash = base.find("/", p)
        return (base if slash < 0 else base[:slash]) + ref
    last = base.rfind("/")
    out = base[:last + 1] if last >= p else base + "/"
    while ref.startswith("./"):
        ref = ref[2:]
    return out + ref


def allowed(address):
    if address.startswith("https://"):
        return True
    for prefix in ("http://localhost", "http://127.0.0.1"):
        if not address.startswith(prefix):
            continue
        rest = address[len(prefix):]
        if rest and rest[0] not in ":/?#":
            return False
        cut = min([i for i in (rest.find(c) for c in "/?#") if i >= 0], default=len(rest))
        return "@" not in rest[:cut]
    return False


def python_version(s):
    if not s or len(s) > 16 or (s != "3" and not s.startswith("3.")):
        return False
    runs = s.split(".")
    return all(r and len(r) <= 3 and all(c in DIGITS for c in r) for r in runs)


def clean(e):
    homepage = e.get("homepage", "")
    if not (homepage.startswith("https://") or homepage.startswith("http://")):
        e["homepage"] = ""
    runtime = word(e.get("runtime", "wasm"), RUNTIMES)
    python = e.get("python")
    if python is not None and (runtime != "process" or not python_version(python)):
        e["python"] = None
    sources = (e["name"], e.get("description", ""))
    kept, languages = {}, 0
    # Codes in ascending order of their UTF-8 bytes, as the listing keeps them.
    for code in sorted(e.get("i18n", {}), key=lambda c: c.encode()):
        texts = {}
        if languages < 64 and len(code.encode()) <= 16:
            texts = {s: t for s, t in e["i18n"][code].items()
                     if s in sources and len(t.encode()) <= 2000}
        if texts:
            kept[code] = texts
            languages += 1
    e["i18n"] = kept


def main():
    address = sys.argv[2] if len(sys.argv) > 2 else "https://plugins.example/registry.json"
    # Invalid UTF-8 becomes U+FFFD, as the listing decodes the download.
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        doc = json.load(f, parse_int=lambda s: Negative(s) if s[0] == "-" else int(s))
    if type(doc) is dict:
        doc = doc.get("plugins")
        if type(doc) is not list:
            sys.exit("the plugin registry has no 'plugins' list")
    if type(doc) is not list:
        sys.exit("the plugin registry isn't a list of plugins")
    entries, ids = [], set()
    for element in doc[:MAX_ENTRIES]:
        e = read_entry(element)
        if e is None:
            continue
        if not (valid_id(e["id"]) and valid_version(e["version"])
                and len(e["sha256"]) == 64 and set(e["sha256"]) <= HEX
                and e["name"].strip(WHITE)):
            continue
        e["package"] = resolve(address, e["package"])
        if not allowed(e["package"]) or e["id"] in ids:
            continue
        ids.add(e["id"])
        clean(e)
        entries.append(e)
    entries.sort(key=lambda e: e["name"].lower())
    print(f"read {len(entries)} entries")
    # The objects are not freed one by one at the end, as the C++ tool
    # leaves its entries to the end of its process too.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
