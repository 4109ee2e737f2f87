#!/usr/bin/env python3
"""Compares what varnaby wrote on the example directory with README.md.

Usage: compare_with_readme.py README.md SCREEN LOG_RES

SCREEN is the program's standard output and LOG_RES the log.res it wrote.
README.md shows both under "## What you see": the block after "On the
screen:" must equal standard output byte for byte, and the block after "In
`log.res`" must equal log.res once trailing blanks are removed (the file
keeps them, the README does not show them). Prints what differs; exits 1
when anything does.
"""

import difflib
import sys


def section(lines, heading):
    """The lines under a level-2 heading, up to the next level-2 heading."""
    for start, line in enumerate(lines):
        if line.rstrip() == heading:
            break
    else:
        sys.exit(f"README.md: no heading {heading!r}")
    body = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        body.append(line)
    return body


def fenced_block_after(lines, lead_in):
    """The lines of the first fenced block after the line that starts with
    lead_in (fence lines excluded, content kept byte for byte)."""
    for start, line in enumerate(lines):
        if line.startswith(lead_in):
            break
    else:
        sys.exit(f"README.md: no line starting with {lead_in!r}")
    rest = lines[start + 1:]
    for open_at, line in enumerate(rest):
        if line.startswith("```"):
            fence = line[:len(line) - len(line.lstrip("`"))]
            break
        if line.strip():
            sys.exit(f"README.md: text between {lead_in!r} and its block")
    else:
        sys.exit(f"README.md: no fenced block after {lead_in!r}")
    block = []
    for line in rest[open_at + 1:]:
        if line.rstrip() == fence:
            return block
        block.append(line)
    sys.exit(f"README.md: the block after {lead_in!r} is not closed")


def lines_of(data):
    """The records of a file, each without its line feed."""
    text = data.decode("latin-1")
    return text[:-1].split("\n") if text.endswith("\n") else text.split("\n")


def compare(what, expected, actual):
    if expected == actual:
        return True
    print(f"  {what} differs from README.md:")
    sys.stdout.writelines(
        line + "\n" for line in difflib.unified_diff(
            [repr(x) for x in expected], [repr(x) for x in actual],
            "README.md", what, lineterm=""))
    return False


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().split("\n\n")[1])
    readme_path, screen_path, results_path = sys.argv[1:4]
    with open(readme_path, "rb") as f:
        readme = f.read().decode("utf-8").split("\n")
    seen = section(readme, "## What you see")
    screen_expected = fenced_block_after(seen, "On the screen:")
    results_expected = fenced_block_after(seen, "In `log.res`")

    with open(screen_path, "rb") as f:
        screen = f.read()
    with open(results_path, "rb") as f:
        results = f.read()

    # The screen: byte for byte, every line ended by a line feed.
    screen_ok = screen == "".join(x + "\n" for x in screen_expected).encode()
    if screen_ok:
        print(f"  standard output: identical byte for byte "
              f"({len(screen_expected)} lines)")
    else:
        compare("standard output", screen_expected, lines_of(screen))
        if not screen.endswith(b"\n"):
            print("  standard output does not end with a line feed")

    # log.res: README.md shows it without the trailing blanks the file keeps.
    results_ok = results.endswith(b"\n") and compare(
        "log.res", [x.rstrip(" ") for x in results_expected],
        [x.rstrip(" ") for x in lines_of(results)])
    if results_ok:
        print(f"  log.res: identical after removing trailing blanks "
              f"({len(results_expected)} lines)")
    elif not results.endswith(b"\n"):
        print("  log.res does not end with a line feed")

    return 0 if screen_ok and results_ok else 1


if __name__ == "__main__":
    sys.exit(main())
