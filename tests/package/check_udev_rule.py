#!/usr/bin/env python3
"""Checks the udev rule for the USB serial adapters against its documentation.

  check_udev_rule.py RULES DOC

Every line of RULES that names an adapter must match its vendor and product ID and set
ID_MM_DEVICE_IGNORE to 1; removals must skip the rule; the vendor:product pairs of RULES must be
exactly those that DOC lists in backticks in its adapter table (rows beginning "| " with an ID
column).
"""
import re
import sys

ADAPTER = re.compile(r'^ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", '
                     r'ENV\{ID_MM_DEVICE_IGNORE\}="1"$')


def main():
    rules_path, doc_path = sys.argv[1:3]
    problems = []
    in_rule = set()
    lines = [line.strip() for line in open(rules_path, encoding="utf-8")]
    if 'ACTION=="remove", GOTO="r7kflash_end"' not in lines or 'LABEL="r7kflash_end"' not in lines:
        problems.append("the rule does not skip removals to its end label")
    for number, line in enumerate(lines, 1):
        if not line or line.startswith("#") or line.startswith(("ACTION==", "LABEL=")):
            continue
        match = ADAPTER.match(line)
        if not match:
            problems.append(f"{rules_path}:{number}: not an adapter line of the expected form: {line}")
            continue
        in_rule.add(f"{match[1]}:{match[2]}")

    doc = open(doc_path, encoding="utf-8").read()
    section = doc.split("### The udev rule and the USB serial adapters", 1)[-1]
    in_doc = set()
    for row in section.split("\n"):
        if row.startswith("| ") and "`" in row:
            in_doc.update(re.findall(r"`([0-9a-f]{4}:[0-9a-f]{4})`", row))
    if not in_rule:
        problems.append("the rule names no adapter")
    for pair in sorted(in_rule - in_doc):
        problems.append(f"{pair} is in the rule but not in the table of {doc_path}")
    for pair in sorted(in_doc - in_rule):
        problems.append(f"{pair} is in the table of {doc_path} but not in the rule")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(in_rule)} adapters, rule and documentation agree")


if __name__ == "__main__":
    main()
