#!/usr/bin/env python3
"""Checks what a program says about itself against the project's word for it.

  check_usage.py help PROGRAM DOC      PROGRAM --help prints exactly the fenced block that follows
                                       the line "<!-- help: NAME -->" in DOC (NAME: the program's
                                       file name); the man pages are made from the same text
  check_usage.py version PROGRAM VERSION
                                       PROGRAM --version answers "NAME VERSION" on its first line,
                                       exit status 0
"""
import difflib
import os
import subprocess
import sys


def run(program, option):
    result = subprocess.run([program, option], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        sys.exit(f"{program} {option} exited with {result.returncode}: {result.stderr}")
    return result.stdout


def documented_help(doc, name):
    marker = f"<!-- help: {name} -->"
    lines = open(doc, encoding="utf-8").read().split("\n")
    if marker not in lines:
        sys.exit(f"{doc} has no line {marker} before the --help text of {name}")
    start = lines.index(marker) + 1
    if start >= len(lines) or not lines[start].startswith("```"):
        sys.exit(f"{doc}: the line after {marker} must open a fenced block")
    end = next((i for i in range(start + 1, len(lines)) if lines[i] == "```"), None)
    if end is None:
        sys.exit(f"{doc}: the fenced block after {marker} is never closed")
    return "\n".join(lines[start + 1:end]) + "\n"


def main():
    mode, program, other = sys.argv[1:4]
    name = os.path.basename(program)
    if mode == "help":
        printed = run(program, "--help")
        written = documented_help(other, name)
        if printed != written:
            sys.stdout.writelines(difflib.unified_diff(
                written.splitlines(True), printed.splitlines(True),
                f"{other} (the --help text it shows)", f"{name} --help"))
            sys.exit(f"{other} does not show what {name} --help prints: update one of them")
    elif mode == "version":
        first = run(program, "--version").split("\n")[0]
        words = first.split(" ")
        if words[:2] != [name, other]:
            sys.exit(f"{name} --version says '{first}', not '{name} {other}'")
    else:
        sys.exit(f"unknown mode {mode}")
    print(f"{name}: {mode} agrees")


if __name__ == "__main__":
    main()
