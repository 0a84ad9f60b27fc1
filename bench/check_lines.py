#!/usr/bin/python3
"""Checks the output of a flood: exactly COUNT lines, each one a whole
rendered event, none lost, doubled or cut. darv-sim cycles through PERIOD
different events, so line i must equal line i - PERIOD; a lost or torn line
breaks that from where it happened on.

    check_lines.py FILE COUNT [--json] [--period N]
Prints "ok" or what is wrong (then exits 1).
"""
import json
import re
import sys

LINE = re.compile(r"^\[[^\]]*\] \+-?\d+Hz  SNR[+-]\d+  RX  \S+( \u2192 \S+)?  .*$")


def fail(msg):
    print(msg)
    sys.exit(1)


def main(path, count, as_json, period):
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        fail("the last line is cut")
    lines = data.decode("utf-8").split("\n")[:-1]
    if len(lines) != count:
        fail(f"{len(lines)} lines, expected {count}")
    for i, line in enumerate(lines[:period]):
        if as_json:
            obj = json.loads(line)
            if not isinstance(obj, dict) or list(obj) != sorted(obj):
                fail(f"line {i + 1}: not a JSON object with sorted keys")
        elif not LINE.match(line):
            fail(f"line {i + 1}: not a decoded-message line: {line!r}")
    for i in range(period, len(lines)):
        if lines[i] != lines[i - period]:
            fail(f"line {i + 1} breaks the sequence: {lines[i]!r}")
    print("ok")


args = sys.argv[1:]
period = int(args[args.index("--period") + 1]) if "--period" in args else 256
main(args[0], int(args[1]), "--json" in args, period)
