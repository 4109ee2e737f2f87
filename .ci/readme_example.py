#!/usr/bin/env python3
"""Compares a run of varnaby on a copy of examples/ with README.md.

Usage: readme_example.py README.md SCREEN LOG_RES

SCREEN is what the program wrote on standard output and LOG_RES the log.res
it left. The screen must equal the block after "On the screen:" under
"## What you see" byte for byte; log.res must equal the block after
"In `log.res`" once trailing blanks are removed (the README does not show
them). Exits 1 on a difference.
"""

import difflib
import sys


def section(lines, heading):
    """The lines under a level-2 heading, up to the next one."""
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines))
                if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def fenced_block_after(lines, lead_in):
    """The lines of the first fenced block after the line starting with
    lead_in, fences excluded."""
    start = next(i for i, line in enumerate(lines) if line.startswith(lead_in))
    opening = next(i for i in range(start + 1, len(lines))
                   if lines[i].startswith("```"))
    closing = next(i for i in range(opening + 1, len(lines))
                   if lines[i].rstrip() == "```")
    return lines[opening + 1:closing]


def report(what, expected, actual):
    if expected == actual:
        print(f"  {what}: as in README.md ({len(expected)} lines)")
        return True
    print(f"  {what} differs from README.md:")
    sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(
        [repr(x) for x in expected], [repr(x) for x in actual],
        "README.md", what, lineterm=""))
    return False


def main():
    readme_path, screen_path, results_path = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as f:
        seen = section(f.read().split("\n"), "## What you see")
    screen_expected = fenced_block_after(seen, "On the screen:")
    results_expected = fenced_block_after(seen, "In `log.res`")
    with open(screen_path, "rb") as f:
        screen = f.read().decode("latin-1")
    with open(results_path, "rb") as f:
        results = f.read().decode("latin-1")
    screen_ok = report("standard output",
                       "".join(x + "\n" for x in screen_expected).split("\n"),
                       screen.split("\n"))
    results_ok = results.endswith("\n") and report(
        "log.res", [x.rstrip(" ") for x in results_expected],
        [x.rstrip(" ") for x in results[:-1].split("\n")])
    return 0 if screen_ok and results_ok else 1


if __name__ == "__main__":
    sys.exit(main())
