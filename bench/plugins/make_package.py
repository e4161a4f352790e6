#!/usr/bin/env python3
"""Writes a process-plugin package for the unpacking benchmark.

    make_package.py OUT.ovplugin [FILES] [MIB]

FILES (default 20,000) files of MIB (default 512) MiB in all under a root
plugin.json whose run names the package's own program, bin/tool; their content is half text-like (deflates well) and half
pseudo-random (does not), deflated at level 6 like common zip tools.
"""
import json
import random
import sys
import zipfile

out = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
total = (int(sys.argv[3]) if len(sys.argv) > 3 else 512) << 20
rng = random.Random(83)
words = [b"tile", b"layer", b"feature", b"raster", b"vector", b"point", b"road", b"river"]
manifest = {"id": "bench-unpack", "name": "Bench Unpack", "version": "1.0.0",
            "runtime": "process", "run": ["bin/tool"],
            "commands": [{"id": "go", "label": "Go"}]}
each = total // files
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr("plugin.json", json.dumps(manifest))
    z.writestr("bin/tool", "#!/bin/sh\necho '{}'\n")
    for i in range(files):
        if i % 2:
            body = rng.randbytes(each)
        else:
            line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
            body = (line * (each // len(line) + 1))[:each]
        z.writestr(f"data/{i % 100:02d}/file{i:05d}.bin", body)
