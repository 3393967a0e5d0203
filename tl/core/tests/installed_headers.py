#!/usr/bin/python3
"""The tensor library's headers as an installed tree holds them.

Usage: installed_headers.py <cmake> <build tree>

Installs the build's runtime component into a temporary prefix and checks
the headers below include/kxtl and include/ude: each one declares something
the library exports (KXTL_EXPORT) or is included by an installed header that
does, and every header of those two directories that an installed one
includes is installed too. A header of the library's own helpers, whose
functions libkxtl.so keeps hidden, fails the first: a program that used it
would not link.
"""

import os
import re
import subprocess
import sys
import tempfile

LIBRARY_DIRS = ("kxtl", "ude")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def code_of(text):
    """The text without comments and without the definition of KXTL_EXPORT."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.DOTALL)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"^\s*#\s*define\s+KXTL_EXPORT\b[^\n]*", "", text, flags=re.MULTILINE)


def main():
    cmake, build = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as prefix:
        installed = subprocess.run(
            [cmake, "--install", build, "--prefix", prefix, "--component", "runtime"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if installed.returncode != 0:
            print(installed.stdout)
            return 1
        include = os.path.join(prefix, "include")
        headers = {}
        for top in LIBRARY_DIRS:
            for root, _, files in os.walk(os.path.join(include, top)):
                for name in files:
                    if name.endswith(".h"):
                        path = os.path.join(root, name)
                        with open(path, encoding="utf-8") as source:
                            headers[os.path.relpath(path, include)] = source.read()
        if not headers:
            print("no header of the tensor library is installed")
            return 1
        faults = []
        exporting = [h for h, text in headers.items() if "KXTL_EXPORT" in code_of(text)]
        reached = set()
        pending = list(exporting)
        while pending:
            header = pending.pop()
            if header in reached:
                continue
            reached.add(header)
            for included in INCLUDE.findall(headers[header]):
                if included in headers:
                    pending.append(included)
                elif included.split("/")[0] in LIBRARY_DIRS:
                    faults.append(f"{header} includes {included}, which is not installed")
        for header in sorted(set(headers) - reached):
            faults.append(f"{header} declares nothing the library exports and no installed header that does "
                          "includes it")
        for fault in faults:
            print(fault)
        print(f"{len(headers)} installed headers, {len(exporting)} declaring exports, {len(faults)} faults")
        return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
