#!/usr/bin/env python3
"""The page of --html, rendered and used in headless Chromium.

Usage: page_test.py --program VARNABY --examples DIR [--picture PNG]

Makes the pages of the example directory, of a directory with every
outcome, of a --compare run, of hostile names and of 100 logs, opens each
in headless Chromium driven through the DevTools protocol over a pipe
(--remote-debugging-pipe: Python's standard library, no driver), and
checks that it loads with no error in the console, that the factor plot
has one titled mark per examined log with a factor, that the table has one
row per row of --csv, that clicking a heading sorts by it, that no script
from a name ran, and that the page fits 1366 pixels without scrolling
sideways. With --picture, writes the example page's picture there. The
environment's VARNABY_EMULATOR, when set, is the command (words split at
blanks) that runs a program built for another processor.

Exits 77 (a skip for CTest) only when Chromium is not installed.
"""

import argparse
import base64
import csv
import hashlib
import io
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
BROWSERS = ("chromium", "chromium-browser", "google-chrome")
# What Chromium needs to run headless as root in a container, and to stay
# off the network.
BROWSER_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
    "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--remote-debugging-pipe",
]
WIDTH, HEIGHT = 1366, 900

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


class Browser:
    """One headless Chromium, spoken to over fds 3 and 4."""

    def __init__(self, executable, profile):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Kept above 4, so that dup2 onto 3 and 4 cannot clobber them.
        ends = [fcntl_dup(fd) for fd in (to_browser_r, from_browser_w)]
        for fd in (to_browser_r, from_browser_w):
            os.close(fd)

        def onto_pipe_fds():
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        self.process = subprocess.Popen(
            [executable, *BROWSER_FLAGS, f"--user-data-dir={profile}",
             f"--window-size={WIDTH},{HEIGHT}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, pass_fds=(3, 4),
            preexec_fn=onto_pipe_fds)
        for fd in ends:
            os.close(fd)
        self.out = to_browser_w
        self.inp = from_browser_r
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method,
                   "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive(60)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def receive(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait_for(self, method, timeout=60):
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            event = self.receive(max(deadline - time.monotonic(), 0.01))
            if event.get("method") == method:
                return event
            self.events.append(event)

    def open_page(self):
        target = self.send("Target.createTarget", {"url": "about:blank"},
                           session=False)
        self.session = self.send(
            "Target.attachToTarget",
            {"targetId": target["targetId"], "flatten": True},
            session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.send(f"{domain}.enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT,
                   "deviceScaleFactor": 1, "mobile": False})

    def navigate(self, url):
        self.events.clear()
        started = time.monotonic()
        self.send("Page.navigate", {"url": url})
        self.wait_for("Page.loadEventFired", timeout=120)
        return time.monotonic() - started

    def evaluate(self, expression, await_promise=False):
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True,
                            "awaitPromise": await_promise})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, selector):
        box = self.evaluate(
            f"(() => {{const e = document.querySelector({json.dumps(selector)});"
            "e.scrollIntoView({block: 'center'});"
            "const r = e.getBoundingClientRect();"
            "return [r.x + r.width / 2, r.y + r.height / 2];})()")
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent",
                      {"type": kind, "x": box[0], "y": box[1],
                       "button": "left", "clickCount": 1})

    def errors(self):
        """What the console and the log said was wrong since navigating."""
        found = []
        for event in self.events:
            method = event.get("method")
            params = event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text"))
            elif method == "Runtime.consoleAPICalled" and \
                    params.get("type") in ("error", "warning", "assert"):
                found.append(str(params.get("args")))
            elif method == "Log.entryAdded" and \
                    params["entry"].get("level") in ("error", "warning"):
                found.append(params["entry"].get("text"))
            elif method == "Page.javascriptDialogOpening":
                found.append("a dialog opened: " + params.get("message", ""))
        return found

    def screenshot(self, path):
        height = self.evaluate("document.documentElement.scrollHeight")
        data = self.send("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": WIDTH,
                     "height": min(height, 1600), "scale": 1}})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except Exception:  # noqa: BLE001 - closing anyway
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def fcntl_dup(fd):
    import fcntl
    return fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)


def run(program, directory, arguments, expect_status=0):
    # A program built for another processor runs through its emulator.
    emulator = os.environ.get("VARNABY_EMULATOR", "").split()
    result = subprocess.run([*emulator, program, *arguments], cwd=directory,
                            capture_output=True,
                            env={"LC_ALL": "C", "PATH": os.environ["PATH"]})
    check(result.returncode == expect_status,
          f"{arguments} in {directory}: status {result.returncode}, "
          f"stderr {result.stderr!r}")
    return result.stdout


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text.decode("utf-8",
                                                        "replace"))))


# The directories ------------------------------------------------------------

def copy_examples(examples, where):
    shutil.copytree(examples, where)
    return where


def every_outcome(examples, where):
    os.mkdir(where)
    for name in ("fluorite", "garnet_sa", "gypsum", "hematite", "magnetite"):
        shutil.copy(os.path.join(examples, name + ".log"), where)
    with open(os.path.join(examples, "ilmenite.log"), "rb") as f:
        text = f.read()
    # A run past 99 999 s: --keep-going counts it as no CPU time.
    text = re.sub(rb"CPU Time: +[0-9.]+", b"CPU Time: ********", text)
    with open(os.path.join(where, "long_run.log"), "wb") as f:
        f.write(text)
    os.symlink("no_such_run.log", os.path.join(where, "ghost.log"))
    return where


HOSTILE = [
    b"<script>x=1<!--.log",
    b"<img src=x onerror=alert(1)>.log",
    b"a\"b'c&d.log",
    b"]]>.log",
    b"\xff\xfe bad \xc3(.log",
    b"\"><svg onload=alert(3)>.log",
    b"</td></tr></table><script>alert(4)<.log",
]


def hostile_names(examples, where):
    os.mkdir(where)
    with open(os.path.join(examples, "fluorite.log"), "rb") as f:
        log = f.read()
    for name in HOSTILE:
        if b"/" in name:
            continue
        with open(os.path.join(os.fsencode(where), name), "wb") as f:
            f.write(log)
    return where


def hundred_logs(examples, where):
    os.mkdir(where)
    for i in range(100):
        source = ("fluorite", "ilmenite", "garnet_sa", "gypsum")[i % 4]
        shutil.copy(os.path.join(examples, source + ".log"),
                    os.path.join(where, f"series_b_{300 - 2 * i:03d}K.log"))
    return where


# The checks -----------------------------------------------------------------

def check_script_hash(page_bytes, label):
    text = page_bytes.decode("utf-8")
    scripts = re.findall(r"<script>(.*?)</script>", text, re.S)
    policy = re.search(r"script-src 'sha256-([^']+)'", text)
    if check(len(scripts) == 1 and policy, f"{label}: one script, a policy"):
        digest = base64.b64encode(
            hashlib.sha256(scripts[0].encode()).digest()).decode()
        check(digest == policy.group(1),
              f"{label}: the policy's hash {policy.group(1)} is the "
              f"script's {digest}")


def check_page(browser, page, rows, label, compare=False):
    with open(page, "rb") as f:
        page_bytes = f.read()
    check_script_hash(page_bytes, label)
    browser.navigate("file://" + page)
    errors = browser.errors()
    check(not errors, f"{label}: console errors {errors}")

    with_factor = sum(1 for r in rows
                      if r["examined"] == "true" and r["factor_number"]
                      and r["outcome"] != "gone")
    marks = browser.evaluate(
        "Array.from(document.querySelectorAll('svg .fm'))"
        ".filter(m => m.querySelector('title') &&"
        " m.querySelector('title').textContent.length > 0).length")
    check(marks == with_factor,
          f"{label}: {marks} titled factor marks, {with_factor} logs with a "
          "factor")
    if compare:
        changed = sum(1 for r in rows if r.get("change") == "changed"
                      and r["factor_number"])
        previous = browser.evaluate(
            "Array.from(document.querySelectorAll('svg .fp title'))"
            ".filter(t => t.textContent.includes('previous')).length")
        check(previous >= 1 and previous <= changed,
              f"{label}: {previous} previous marks for {changed} changed")

    table_rows = browser.evaluate(
        "document.querySelectorAll('table.rows tbody tr').length")
    check(table_rows == len(rows),
          f"{label}: {table_rows} table rows, {len(rows)} rows")
    logs = browser.evaluate(
        "Array.from(document.querySelectorAll('table.rows tbody tr'))"
        ".map(r => r.cells[1].textContent)")
    check(sorted(logs) == sorted(r["log"] for r in rows),
          f"{label}: the table's logs are the rows' ({logs})")

    # Clicking the heading of factor_number sorts by it, empty cells last;
    # again, the other way round. The first section's table.
    column = browser.evaluate(
        "Array.from(document.querySelector('table.rows thead tr').cells)"
        ".findIndex(c => c.textContent === 'factor_number')")
    selector = f"table.rows thead th:nth-child({column + 1})"
    for direction in (1, -1):
        browser.click(selector)
        values = browser.evaluate(
            "Array.from(document.querySelector('table.rows').tBodies[0].rows)"
            f".map(r => r.cells[{column}].textContent)")
        numbers = [float(v) for v in values if v]
        check(numbers == sorted(numbers, reverse=direction < 0)
              and values[:len(numbers)] == [v for v in values if v],
              f"{label}: sorted {'up' if direction > 0 else 'down'} by "
              f"factor_number: {values}")

    ran = browser.evaluate(
        "[typeof x, document.scripts.length,"
        " document.querySelectorAll('img, iframe, object, embed').length,"
        " document.querySelectorAll('svg svg, svg foreignObject').length]")
    check(ran == ["undefined", 1, 0, 0],
          f"{label}: no script or element from a name: {ran}")
    width = browser.evaluate(
        "[document.documentElement.scrollWidth, window.innerWidth]")
    check(width[0] <= width[1], f"{label}: {width[0]} px wide in {width[1]}")
    errors = browser.errors()
    check(not errors, f"{label}: console errors after use {errors}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--picture")
    args = parser.parse_args()
    executable = next(filter(None, map(shutil.which, BROWSERS)), None)
    if executable is None:
        print("SKIP: no Chromium installed (Debian: apt-get install "
              "chromium); CI installs it")
        return SKIP
    program = os.path.abspath(args.program)
    examples = os.path.abspath(args.examples)

    scratch = tempfile.mkdtemp(prefix="varnaby-page-")
    browser = Browser(executable, os.path.join(scratch, "profile"))
    try:
        browser.open_page()
        cases = []

        # The example directory, as the README shows it.
        d = copy_examples(examples, os.path.join(scratch, "examples"))
        out = run(program, scratch, ["--csv", "--html", "examples.html",
                                     "examples"])
        cases.append(("examples", "examples.html", csv_rows(out), False))

        # Every outcome, every line examined.
        every_outcome(examples, os.path.join(scratch, "every"))
        out = run(program, scratch, ["--all", "--keep-going", "--csv",
                                     "--html=every.html", "every"])
        rows = csv_rows(out)
        check({r["outcome"] for r in rows} == {
            "summarised", "no-cpu-time", "bad-cpu-time", "bad-end",
            "no-control-file", "not-found"}, f"every outcome: {rows}")
        cases.append(("every outcome", "every.html", rows, False))

        # A series re-run, compared with the rows of the run before.
        run(program, scratch, ["--all", "--csv", "examples"])
        with open(os.path.join(scratch, "before.csv"), "wb") as f:
            f.write(run(program, scratch, ["--all", "--csv", "examples"]))
        os.remove(os.path.join(d, "gypsum.log"))
        shutil.copy(os.path.join(d, "fluorite.log"),
                    os.path.join(d, "fluorite_2.log"))
        with open(os.path.join(d, "ilmenite.log"), "rb") as f:
            text = f.read()
        with open(os.path.join(d, "ilmenite.log"), "wb") as f:
            f.write(text.replace(b"5.525", b"4.871"))
        out = run(program, scratch, ["--all", "--csv", "--compare",
                                     "before.csv", "--html", "compare.html",
                                     "examples"])
        rows = csv_rows(out)
        check({r["change"] for r in rows} >= {"new", "changed", "gone"},
              f"compare: {[r['change'] for r in rows]}")
        cases.append(("compare", "compare.html", rows, True))
        # The same page without rows on standard output.
        out = run(program, scratch, ["--all", "--compare", "before.csv",
                                     "--html", "compare_alone.html",
                                     "examples"])
        cases.append(("compare without rows", "compare_alone.html", rows,
                      True))

        # Names that are markup, quotes, CDATA ends and bytes not UTF-8.
        hostile_names(examples, os.path.join(scratch, "hostile"))
        out = run(program, scratch, ["--all", "--csv", "--html",
                                     "hostile.html", "hostile"])
        rows = csv_rows(out)
        cases.append(("hostile names", "hostile.html", rows, False))

        hundred_logs(examples, os.path.join(scratch, "hundred"))
        out = run(program, scratch, ["--csv", "--html", "hundred.html",
                                     "hundred"])
        cases.append(("100 logs", "hundred.html", csv_rows(out), False))

        # Two directories, a section each.
        out = run(program, scratch, ["--all", "--keep-going", "--csv",
                                     "--html", "several.html", "every",
                                     "hundred"])
        rows = csv_rows(out)
        cases.append(("several directories", "several.html", rows, False))

        for label, page, rows, compare in cases:
            check_page(browser, os.path.join(scratch, page), rows, label,
                       compare)

        browser.navigate("file://" + os.path.join(scratch, "several.html"))
        sections = browser.evaluate(
            "Array.from(document.querySelectorAll('section h2 code'))"
            ".map(c => c.textContent)")
        check(sections == ["every", "hundred"],
              f"several directories: sections {sections}")

        # The hostile names show as text, each in the table.
        browser.navigate("file://" + os.path.join(scratch, "hostile.html"))
        shown = browser.evaluate(
            "Array.from(document.querySelectorAll('table.rows tbody tr'))"
            ".map(r => r.cells[1].textContent)")
        for name in HOSTILE:
            if b"/" in name:
                continue
            text = name.decode("utf-8", "replace").split(" ")[-1]
            check(text in shown, f"hostile: {text!r} shown in {shown}")

        if args.picture:
            browser.navigate("file://" + os.path.join(scratch,
                                                      "examples.html"))
            browser.screenshot(args.picture)
            print("picture:", args.picture)
    finally:
        browser.close()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
