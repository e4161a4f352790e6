#!/usr/bin/env python3
"""The peer of manifest_check_tool: loads each plugin.json of FOLDER with
json.load and checks the same required fields and id rules, then prints
"checked N of M manifests" (N: the ones that pass).

Checked: the document is an object; id, name and version are strings; the
id rule (1-64 bytes, a lower-case letter first, then lower-case letters,
digits and hyphens) for the plugin, every command and every tool, each
command and tool id once; a tool parameter's name by the extended rule
(also upper-case letters and underscores), once per tool; commands have a
string label, tools a string name, parameters string label and kind.

    manifest_check.py FOLDER
"""
import json
import os
import re
import sys

ID = re.compile(r"[a-z][a-z0-9-]{0,63}\Z")
PARAM = re.compile(r"[a-z][A-Za-z0-9_-]{0,63}\Z")


def is_id(text, rule=ID):
    return isinstance(text, str) and len(text.encode("utf-8")) <= 64 and rule.match(text) is not None


def check(m):
    if not isinstance(m, dict):
        return False
    for key in ("id", "name", "version"):
        if not isinstance(m.get(key), str):
            return False
    if not is_id(m["id"]):
        return False
    seen = set()
    for c in m.get("commands", []):
        if not isinstance(c, dict) or not is_id(c.get("id")) or c["id"] in seen:
            return False
        if not isinstance(c.get("label"), str):
            return False
        seen.add(c["id"])
    seen = set()
    for t in m.get("tools", []):
        if not isinstance(t, dict) or not is_id(t.get("id")) or t["id"] in seen:
            return False
        if not isinstance(t.get("name"), str):
            return False
        seen.add(t["id"])
        names = set()
        for p in t.get("params", []):
            if not isinstance(p, dict) or not is_id(p.get("name"), PARAM) or p["name"] in names:
                return False
            if not isinstance(p.get("label"), str) or not isinstance(p.get("kind"), str):
                return False
            names.add(p["name"])
    return True


def main():
    folder = sys.argv[1]
    names = sorted(os.listdir(folder))
    ok = 0
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            if check(json.load(f)):
                ok += 1
    print(f"checked {ok} of {len(names)} manifests")


if __name__ == "__main__":
    main()
