#!/usr/bin/env python3
"""Writes a plugin registry document of 100,000 entries, just under 64 MiB
(the largest registry the program downloads), for registry_vs_python.sh,
and prints how many of them a reader must keep.

    make_registry.py FILE [ENTRIES]

Each entry has every member: a short description (what room is left, about 30 bytes), three
categories, two permissions, translations into two languages (of the name
and the description), a process runtime with a Python version on every
third entry, and a package address relative to the registry. One name in
eight holds letters outside ASCII (lower-cased through the full Unicode
mapping by both sides). One entry in twenty has a fault that drops it (each
check in turn, a repeated id among them); one in forty is written as a list
of its values, and some carry members to clean or words written as
objects, which keep them."""
import hashlib
import json
import sys

LIMIT = 64 << 20
WORDS = ("map layer tile raster vector grid join clip buffer merge split "
         "label style export import survey contour slope flow river road").split()


def entry(i, pad):
    words = [WORDS[(i * 7 + k) % len(WORDS)] for k in range(3)]
    name = " ".join(w.capitalize() for w in words) + f" {i}"
    if i % 8 == 0:
        name = "Ärger " + name + " Straße"
    description = ("Adds " + " and ".join(words) + " tools to the map; " +
                   " ".join(WORDS[(i + k) % len(WORDS)] for k in range(80)))[:pad]
    digest = hashlib.sha256(str(i).encode()).hexdigest()
    e = {
        "id": f"plugin-{i}",
        "name": name,
        "version": f"{i % 7}.{i % 13}.{i % 100}",
        "description": description,
        "author": f"Author {i % 500}",
        "homepage": f"https://p.example/{i}",
        "license": "MIT" if i % 2 else "Apache-2.0",
        "categories": words,
        "package": f"packages/plugin-{i}.ovplugin",
        "sha256": digest,
        "size": 10000 + i,
        "minOrvellaVersion": "0.3.0",
        "permissions": ["files", "network"] if i % 2 else ["edit", "files"],
        "i18n": {
            "de": {name: f"Werkzeug {i}", description: "Fügt Werkzeuge hinzu"},
            "fr": {name: f"Outil {i}"},
        },
        "runtime": "process" if i % 3 == 0 else "wasm",
    }
    if i % 3 == 0:
        e["python"] = "3.12"
    if i % 20 == 5:
        key, value = FAULTS[(i // 20) % len(FAULTS)]
        e[key] = value if value is not None else e["id"].replace(str(i), str(i - 1))
    elif i % 40 == 7:
        return [e.get(k) for k in KEYS]
    elif i % 40 == 9:
        e["runtime"] = {"process": None}
        e["permissions"] = [{"edit": None}, "files"]
        e["homepage"] = "ftp://p.example/"
        e["python"] = "3.x"
    return e


KEYS = ("id", "name", "version", "description", "author", "homepage",
        "license", "categories", "package", "sha256", "size",
        "minOrvellaVersion", "permissions", "i18n", "runtime", "python")
# (member, value) of a fault that drops the entry; None: the previous
# entry's id.
FAULTS = (
    ("id", "Plugin-X"),
    ("id", None),
    ("version", "1..2"),
    ("sha256", "A" * 64),
    ("name", " \u3000 "),
    ("package", "http://p.example/a.ovplugin"),
    ("description", 5),
    ("categories", ["a", 1]),
    ("size", 1.5),
    ("size", -1),
    ("runtime", "native"),
    ("runtime", {"wasm": None, "process": None}),
    ("permissions", ["admin"]),
    ("i18n", {"de": {"a": 5}}),
    ("python", 3),
)


def is_dropped(i):
    return i % 20 == 5


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    # The longest description that keeps the document under LIMIT, judged
    # from every 97th entry (a description counts twice: it is also a
    # translation's source text).
    def size(pad):
        sample = range(1, count, 97)
        per = sum(len(json.dumps(entry(i, pad), ensure_ascii=False).encode()) + 2
                  for i in sample) / len(sample)
        return per * count + 16
    low, high = 0, 600
    while low < high:
        mid = (low + high + 1) // 2
        if size(mid) <= LIMIT * 0.995:
            low = mid
        else:
            high = mid - 1
    pad = low
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"plugins": [\n')
        for i in range(count):
            if i:
                out.write(",\n")
            out.write(json.dumps(entry(i, pad), ensure_ascii=False))
        out.write("\n]}\n")
    print(sum(1 for i in range(count) if not is_dropped(i)))


if __name__ == "__main__":
    main()
