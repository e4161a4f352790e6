#!/usr/bin/env python3
"""Sorts one library's sources into unity units that compile together safely.

Usage: unity_groups.py <batch size> <source root> <output .cmake> <source>...

Files compiled in one unit share one translation unit, so two files may go
together only when neither gives file-local meaning (an anonymous namespace or
`static`) to a name the other defines: together they would clash, or quietly
pick each other's overloads. A file that puts a using-directive or a macro at
file scope would change the files after it, so it is compiled on its own.

A file's defined names include those of the project headers it includes.
The names come from the lines at column 0 (the tree is clang-formatted, so
namespace bodies are not indented): types, aliases, functions and constants.
The result is a CMake file setting UNITY_GROUP (or SKIP_UNITY_BUILD_INCLUSION)
on each source.
"""
import os
import re
import sys

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "defined", "decltype",
            "static_assert", "alignof", "noexcept", "operator", "namespace", "template", "main"}
TYPE = re.compile(r"^(?:template\s*<.*>\s*)?(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)")
ALIAS = re.compile(r"^using\s+(\w+)\s*=")
FUNC = re.compile(r"^[\w:<>,\s\*&\[\]]*?(?<!::)\b(\w+)\s*\(")
CONST = re.compile(r"^(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s[\w:<>,\s\*&]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{)")
LEAKS = re.compile(r"^\s*(?:using\s+namespace\s|#\s*define\s)")


NAMESPACE = re.compile(r"^(?:inline\s+)?namespace\s+([\w:]+)\s*\{")
ALIAS_NAMESPACE = re.compile(r"^namespace\s+(\w+)\s*=\s*([\w:]+)\s*;")


class Names:
    def __init__(self):
        self.defined = set()  # at namespace scope
        self.local = set()  # of those, file-local
        self.spaces = set()  # namespaces opened
        self.aliases = {}  # namespace aliases: name -> namespace
        self.leaks = False

    def meets(self, other):
        """Whether two files (or a file and a unit) would clash in one unit."""
        if self.local & other.defined or self.defined & other.local:
            return True
        if set(self.aliases) & other.spaces or self.spaces & set(other.aliases):
            return True
        return any(other.aliases.get(name, target) != target for name, target in self.aliases.items())

    def add(self, other):
        self.defined |= other.defined
        self.local |= other.local
        self.spaces |= other.spaces
        self.aliases.update(other.aliases)


def scan(path):
    """The names a file defines at namespace scope, those it keeps file-local,
    its namespaces and namespace aliases, and whether it leaks a
    using-directive or a macro."""
    n = Names()
    stack = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if LEAKS.match(line) and not line.startswith((" ", "\t")):
                n.leaks = True
            m = ALIAS_NAMESPACE.match(line)
            if m:
                n.aliases["::".join([p for _, p in stack if p] + [m.group(1)])] = m.group(2)
                continue
            if re.match(r"^namespace\s*\{", line):
                stack.append((True, ""))
                continue
            m = NAMESPACE.match(line)
            if m:
                outer = "::".join(p for _, p in stack if p)
                parts = m.group(1).split("::")
                for i in range(len(parts)):
                    n.spaces.add("::".join(([outer] if outer else []) + parts[: i + 1]))
                stack.append((False, m.group(1)))
                continue
            if re.match(r"^\}\s*//\s*namespace", line):
                if stack:
                    stack.pop()
                continue
            if not line or line[0] in " \t#/}{\n" or line.startswith("return"):
                continue
            names = []
            for pattern in (TYPE, ALIAS):
                m = pattern.match(line)
                if m:
                    names.append(m.group(1))
            if not names:
                m = FUNC.match(line) or CONST.match(line)
                if m and m.group(1) not in KEYWORDS:
                    names.append(m.group(1))
            for name in names:
                n.defined.add(name)
                if any(anon for anon, _ in stack) or line.startswith("static "):
                    n.local.add(name)
    return n


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
headers = {}


def header_names(path, src_root, seen):
    """The names at column 0 of the project headers a file includes, followed
    through the headers they include."""
    names = Names()
    with open(path, encoding="utf-8", errors="replace") as f:
        includes = [m.group(1) for m in map(INCLUDE.match, f) if m]
    for inc in includes:
        for candidate in (os.path.join(os.path.dirname(path), inc), os.path.join(src_root, inc)):
            candidate = os.path.normpath(candidate)
            if os.path.isfile(candidate):
                break
        else:
            continue
        if candidate in seen:
            continue
        seen.add(candidate)
        if candidate not in headers:
            found = scan(candidate)
            found.local = set()
            headers[candidate] = found
        names.add(headers[candidate])
        names.add(header_names(candidate, src_root, seen))
    return names


def main():
    size, src_root, out, sources = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    units = []  # [files, Names]
    lines = []
    for src in sources:
        names = scan(src)
        # A name a file keeps local must not meet a name another file's headers declare.
        included = header_names(src, src_root, set())
        included.aliases = {}
        names.add(included)
        if names.leaks:
            lines.append(f'set_source_files_properties("{src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)')
            continue
        for unit in units:
            if len(unit[0]) < size and not names.meets(unit[1]):
                break
        else:
            unit = [[], Names()]
            units.append(unit)
        unit[0].append(src)
        unit[1].add(names)
    for i, unit in enumerate(units):
        for src in unit[0]:
            lines.append(f'set_source_files_properties("{src}" PROPERTIES UNITY_GROUP "u{i}")')
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
