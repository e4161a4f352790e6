# The peer of skills_list_tool: the same catalogue read by Python with PyYAML.
# Every SKILL.md of the shared folder ($HOME/.agents/skills) and of the user's
# folder ($ORVELLA_CONFIG_DIR/skills) is read (the first 200 folders in name
# order), its front matter loaded with yaml.safe_load, and the skills merged
# with the built-in ones (read from the source tree's assets/skills) and the
# on/off arrays of skills.json, in the same order and with the same rules.
#
#   /usr/bin/python3 skills_list.py ASSETS_SKILLS_DIR
import json
import os
import sys

import yaml

BUILTIN = ["thematic-map", "explore-data", "print-layout", "geoprocessing", "add-data", "share-web-map"]


def parse(text):
    text = text.lstrip("\ufeff")
    if not text.startswith("---"):
        return None
    head, sep, body = text[3:].partition("\n---")
    if not sep:
        return None
    meta = yaml.safe_load(head)
    if not isinstance(meta, dict) or not meta.get("name") or not meta.get("description"):
        return None
    description = " ".join(str(meta["description"]).split())[:1024]
    return {"name": str(meta["name"]), "description": description, "body": body.split("\n", 1)[-1].strip()}


def read_folder(folder, source):
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return []
    found = [n for n in names if os.path.isfile(os.path.join(folder, n, "SKILL.md"))][:200]
    skills = []
    for name in found:
        path = os.path.join(folder, name, "SKILL.md")
        if os.path.islink(path) or os.path.getsize(path) > 65536:
            continue
        with open(path, encoding="utf-8") as f:
            skill = parse(f.read())
        if skill:
            skill["source"] = source
            skills.append(skill)
    return skills


def merge(into, skills):
    for skill in skills:
        into[:] = [s for s in into if s["name"] != skill["name"]]
        into.append(skill)


def main():
    config = os.environ.get("ORVELLA_CONFIG_DIR")
    home = os.environ.get("HOME")
    shared = read_folder(os.path.join(home, ".agents", "skills"), "shared") if home else []
    user = read_folder(os.path.join(config, "skills"), "user") if config else []
    state = {}
    try:
        with open(os.path.join(config, "skills.json"), encoding="utf-8") as f:
            state = json.load(f)
        if not isinstance(state, dict):
            state = {}
    except (OSError, ValueError, TypeError):
        state = {}
    enabled = {n for n in state.get("enabled", []) if isinstance(n, str)}
    disabled = {n for n in state.get("disabled", []) if isinstance(n, str)}

    def on(skill):
        return skill["name"] in enabled if skill["source"] == "shared" else skill["name"] not in disabled

    catalogue = []
    for name in BUILTIN:
        with open(os.path.join(sys.argv[1], name, "SKILL.md"), encoding="utf-8") as f:
            skill = parse(f.read())
        skill["source"] = "built-in"
        catalogue.append(skill)
    merge(catalogue, [s for s in shared if on(s)])
    merge(catalogue, user)
    entries = [(s, on(s)) for s in catalogue]
    user_names = {s["name"] for s in user}
    entries += [(s, False) for s in shared if not on(s) and s["name"] not in user_names]
    out = [f"{s['name']}\t{s['source']}\t{'true' if flag else 'false'}\t{s['description']}\n" for s, flag in entries]
    sys.stdout.write("".join(out))


main()
