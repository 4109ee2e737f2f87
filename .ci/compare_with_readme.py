#!/usr/bin/env python3
"""Compares what varnaby wrote on the example directory with README.md.

Usage: compare_with_readme.py README.md SCREEN ERRORS LOG_RES

SCREEN is the program's standard output, ERRORS its standard error and
LOG_RES the log.res it wrote. README.md shows all three under "## What you
see": the blocks after "On the screen:" and "On the standard error
stream" must equal standard output and standard error byte for byte, and
the block after "In `log.res`" must equal log.res once trailing blanks are
removed (the file keeps them, the README does not show them). Prints what
differs; exits 1 when anything does.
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
    """The lines of the first fenced block after the paragraph whose first
    line starts with lead_in (fence lines excluded, content kept byte for
    byte)."""
    for start, line in enumerate(lines):
        if line.startswith(lead_in):
            break
    else:
        sys.exit(f"README.md: no line starting with {lead_in!r}")
    rest = lines[start + 1:]
    while rest and rest[0].strip() and not rest[0].startswith("```"):
        rest = rest[1:]  # the lead-in's paragraph goes on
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


def compare_bytes(what, expected, data):
    """Data against the expected lines, byte for byte, every line ended by
    a line feed."""
    if data == "".join(x + "\n" for x in expected).encode():
        print(f"  {what}: identical byte for byte ({len(expected)} lines)")
        return True
    compare(what, expected, lines_of(data))
    if not data.endswith(b"\n"):
        print(f"  {what} does not end with a line feed")
    return False


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().split("\n\n")[1])
    readme_path, screen_path, errors_path, results_path = sys.argv[1:5]
    with open(readme_path, "rb") as f:
        readme = f.read().decode("utf-8").split("\n")
    seen = section(readme, "## What you see")
    screen_expected = fenced_block_after(seen, "On the screen:")
    errors_expected = fenced_block_after(seen, "On the standard error stream")
    results_expected = fenced_block_after(seen, "In `log.res`")

    with open(screen_path, "rb") as f:
        screen = f.read()
    with open(errors_path, "rb") as f:
        errors = f.read()
    with open(results_path, "rb") as f:
        results = f.read()

    screen_ok = compare_bytes("standard output", screen_expected, screen)
    errors_ok = compare_bytes("standard error", errors_expected, errors)

    # log.res: README.md shows it without the trailing blanks the file keeps.
    results_ok = results.endswith(b"\n") and compare(
        "log.res", [x.rstrip(" ") for x in results_expected],
        [x.rstrip(" ") for x in lines_of(results)])
    if results_ok:
        print(f"  log.res: identical after removing trailing blanks "
              f"({len(results_expected)} lines)")
    elif not results.endswith(b"\n"):
        print("  log.res does not end with a line feed")

    return 0 if screen_ok and errors_ok and results_ok else 1


if __name__ == "__main__":
    sys.exit(main())
