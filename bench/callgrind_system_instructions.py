#!/usr/bin/env python3
"""The system's own instructions per 10-ms chunk, from callgrind dumps of
verify_bench's BM_Verify.

BM_Verify zeroes callgrind's counters before its timed loop and dumps them
after it, labelled with the number of Verify calls. Of the dump with the most
calls this takes the instructions of every thread, takes away the inclusive
instructions of the engines' exported entry points (a function of an engine
library whose name is a plain C name), so that what the stand-in engines do
inside their calls does not count, and divides by the calls and by the
10-ms chunks of one request.

Usage: callgrind_system_instructions.py [--chunks N] DUMP-OR-FOLDER...
"""
import argparse
import os
import re
import subprocess
import sys

ENGINE_LIBRARIES = re.compile(r"/(WakeWordEngine|SpeakerIdentificationEngine|KalvoXEQPreprocStreamer)[^/]*\.dll\]$")
LINE = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$")
LABEL = re.compile(r"^desc: Trigger: Client Request: (.*) iterations (\d+)$", re.M)


def calls_of(path):
    with open(path, encoding="utf-8", errors="replace") as dump:
        head = dump.read(4096)
    found = LABEL.search(head)
    return (found.group(1), int(found.group(2))) if found else (None, 0)


def instructions(path):
    """Total instructions and the engines' share, from callgrind_annotate."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                          check=True, capture_output=True, text=True).stdout
    total = None
    engines = 0
    for line in text.splitlines():
        found = LINE.match(line)
        if not found:
            continue
        count = int(found.group(1).replace(",", ""))
        rest = found.group(2)
        if rest.startswith("PROGRAM TOTALS"):
            total = count
            continue
        if not ENGINE_LIBRARIES.search(rest):
            continue
        function = rest.rsplit(" [", 1)[0].split(":", 1)[-1]
        if "::" not in function and "(" not in function:
            engines += count
    if total is None:
        sys.exit(f"{path}: no program totals")
    return total, engines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chunks", type=int, default=200, help="10-ms chunks per request (2 s: 200)")
    parser.add_argument("dumps", nargs="+", help="callgrind dumps, or folders of them")
    arguments = parser.parse_args()
    paths = []
    for given in arguments.dumps:
        if os.path.isdir(given):
            paths += [os.path.join(given, name) for name in sorted(os.listdir(given))]
        else:
            paths.append(given)
    labelled = [(calls_of(path), path) for path in paths]
    labelled = [(label, calls, path) for (label, calls), path in labelled if calls > 0]
    if not labelled:
        sys.exit("no dump of a BM_Verify loop among the files")
    label, calls, path = max(labelled, key=lambda entry: entry[1])
    total, engines = instructions(path)
    system = total - engines
    per_verify = system / calls
    print(f"{label}: {calls} Verify calls in {path}")
    print(f"  all instructions      {total:>14,}")
    print(f"  engines' own          {engines:>14,}")
    print(f"  system per Verify     {per_verify:>14,.0f}")
    print(f"  system per 10-ms chunk {per_verify / arguments.chunks:>13,.0f}")


if __name__ == "__main__":
    main()
