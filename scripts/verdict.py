#!/usr/bin/env python3
"""The last line of scripts/test.sh: what ran, what passed, and what was
skipped and why, from CTest's JUnit files and the lines the other stages
printed.

    scripts/verdict.py --suite NAME=FILE.xml ... [--stage TEXT ...]
"""
import argparse
import re
import sys
import xml.etree.ElementTree as ET


def skip_reason(case):
    """The message a skipped test gave: the line after GoogleTest's 'Skipped'."""
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if re.search(r": Skipped$", line) and i + 1 < len(lines):
            return lines[i + 1].strip()
    return "skipped"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--suite", action="append", default=[], help="NAME=JUNIT.xml")
    parser.add_argument("--stage", action="append", default=[], help="a stage's own summary")
    args = parser.parse_args()
    parts, skipped = [], {}
    for entry in args.suite:
        name, path = entry.split("=", 1)
        root = ET.parse(path).getroot()
        cases = root.iter("testcase")
        ran = passed = 0
        for case in cases:
            if case.find("skipped") is not None:
                skipped.setdefault(case.get("name"), []).append((name, skip_reason(case)))
                continue
            ran += 1
            if case.find("failure") is None and case.find("error") is None:
                passed += 1
        parts.append("%d of %d %s passed" % (passed, ran, name))
    parts += args.stage
    line = "verdict: " + "; ".join(parts)
    if skipped:
        reasons = []
        for test, where in sorted(skipped.items()):
            suites = " and ".join(s for s, _ in where)
            reasons.append("%s (%s: %s)" % (test, suites, where[0][1]))
        line += "; skipped: " + ", ".join(reasons)
    else:
        line += "; nothing skipped"
    print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
