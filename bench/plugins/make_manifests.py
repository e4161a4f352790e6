#!/usr/bin/env python3
"""Writes COUNT generated plugin.json files into FOLDER (m00000.json, ...).

Each manifest is a realistic, valid WebAssembly plugin: descriptive texts,
permissions, 6 commands, 3 tools with 4 parameters each (a choice with its
choices, a file with extensions, a layer, a number with a default), a ribbon
tab with two groups (one with a menu) and a panel with a text, a checkbox, a
slider and a button, and two translations. The manifests differ in their ids
and texts, so no side can cache one answer.

Every 25th file breaks one rule that both sides check, in turn: a command
id with an upper-case letter, a tool id given twice, a parameter name that
starts with a digit, no version. The number of valid files is printed, so a
side that only counts files, or only parses them, is found out.

    make_manifests.py FOLDER COUNT
"""
import json
import os
import sys


def manifest(i):
    pid = f"plugin-{i}"
    commands = [
        {"id": f"cmd-{k}", "label": f"Command {k} of plugin {i}", "help": "Runs step %d." % k,
         "icon": "gear", "params": '{"layer": "name of a layer"}'}
        for k in range(6)
    ]
    tools = []
    for t in range(3):
        tools.append({
            "id": f"tool-{t}",
            "name": f"Tool {t} of plugin {i}",
            "summary": "Does something useful with a layer.",
            "toolbox": "Analysis",
            "params": [
                {"name": "method", "label": "Method", "kind": "choice", "required": True,
                 "choices": ["fast", "exact", "balanced"], "help": "How to work."},
                {"name": "inputFile", "label": "Input file", "kind": "file",
                 "extensions": ["csv", "txt"]},
                {"name": "layer_1", "label": "Layer", "kind": "vectorLayer", "required": True},
                {"name": "distance", "label": "Distance", "kind": "number", "default": 10.5},
            ],
        })
    return {
        "id": pid,
        "name": f"Plugin number {i}",
        "version": f"1.{i % 10}.{i % 7}",
        "description": "A generated plugin for the manifest benchmark.",
        "author": "Bench Maker",
        "homepage": "https://example.org/plugins/%d" % i,
        "license": "MIT",
        "entry": "bin/plugin.wasm",
        "runtime": "wasm",
        "abi": 1,
        "minOrvellaVersion": "0.3.0",
        "permissions": ["edit", "files"],
        "commands": commands,
        "tools": tools,
        "tab": {
            "label": f"Tools {i % 100}",
            "groups": [
                {"label": "Run", "items": ["cmd-0", "cmd-1", "tool:tool-0", "panel"]},
                {"label": "More", "items": [
                    {"menu": "Other", "icon": "list", "help": "Other commands",
                     "items": ["cmd-2", "cmd-3", "tool:tool-1"]}]},
            ],
        },
        "panel": {
            "title": "Panel of plugin %d" % i,
            "state": "cmd-5",
            "items": [
                {"kind": "text", "id": "status", "label": "Status", "text": "Ready"},
                {"kind": "checkbox", "id": "live", "label": "Live", "default": True, "command": "cmd-4"},
                {"kind": "slider", "id": "level", "label": "Level", "min": 0, "max": 196,
                 "default": 20, "steps": True},
                {"kind": "button", "command": "cmd-4", "label": "Go"},
            ],
        },
        "i18n": {"de": {"Run": "Ausführen", "More": "Mehr"}},
    }


def broken(i, m):
    """Breaks one rule of manifest `m` (the (i // 25)-th fault, in turn)."""
    fault = (i // 25) % 4
    if fault == 0:
        m["commands"][3]["id"] = "Cmd-3"
    elif fault == 1:
        m["tools"][2]["id"] = m["tools"][0]["id"]
    elif fault == 2:
        m["tools"][1]["params"][2]["name"] = "1layer"
    else:
        del m["version"]
    return m


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    valid = 0
    for i in range(count):
        m = manifest(i)
        if i % 25 == 24:
            m = broken(i, m)
        else:
            valid += 1
        with open(os.path.join(folder, "m%05d.json" % i), "w", encoding="utf-8") as f:
            json.dump(m, f, indent=2, ensure_ascii=False)
    print(valid)


if __name__ == "__main__":
    main()
