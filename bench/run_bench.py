#!/usr/bin/env python3
"""How fast varnaby reads logs, next to wc -l and cat, and in how much memory.

Builds varnaby in Release (unless --binary is given), the library
peak_memory.so that records its peak memory and file_loop, the plain
loops it is timed against; generates the log shapes of generate_logs.py
into a cache dir (or reuses them), warms the page cache and then runs,
alternating within each round, varnaby, `wc -l`, `cat > /dev/null`,
`ls -l`, an open/read/close loop and a read + memchr loop over the same
*.log files; on the 150 000 logs of shape d, varnaby, `wc -l`, the two
loops and varnaby's own listing command alone, and then varnaby and the
open/read/close loop with the logs dropped from the page cache before
each run. Prints the median wall time per tool, the ratios of the
medians, the system calls varnaby makes per log (strace), its own peak
resident memory (read by peak_memory.so, preloaded into varnaby) and,
where the machine allows, instructions and cycles from `perf stat`. On
shapes c and d it also writes the --html page and times how long headless
Chromium takes to load and draw it.

Usage: python3 bench/run_bench.py [--binary PATH] [--shapes abcd]
           [--rounds 7] [--cold-rounds 3] [--seed N] [--scale F]
           [--dir DIR] [--no-perf] [--no-calls] [--no-page]
"""

import argparse
import collections
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import generate_logs  # noqa: E402

REPO = os.path.dirname(BENCH_DIR)
PROGRAM = "varnaby"
MB = 1e6

# The program leaves the first five and the last two listing lines alone.
SKIPPED_HEAD = 5
SKIPPED_TAIL = 2

# Targets that the program is to meet; the benchmark only reports them.
TARGET_VS_WC = 1.25          # shape a: varnaby / wc -l
TARGET_VS_WC_LS = 1.5        # shape c: varnaby / (wc -l + ls -l)
TARGET_PEAK_SPREAD_KB = 256  # |peak(b) - peak(c)|
TARGET_PEAK_KB = 8 * 1024
TARGET_MANY_VS_LIST_WC = 1.5  # shape d: varnaby / (listing + wc -l)
# shape d: varnaby / (listing + open/read/close loop), warm page cache
TARGET_MANY_VS_LIST_LOOP = 1.0
TARGET_COLD_VS_LOOP = 0.6    # shape d, cold page cache: varnaby / loop
TARGET_VS_MEMCHR = 1.0       # shape a: varnaby / (read + memchr loop)
TARGET_VS_CAT = 1.10         # shape a: varnaby / cat
TARGET_PAGE_MB = 30          # the --html page of shape d, at most
TARGET_PAGE_RENDER_S = 10    # headless Chromium draws it in less
TARGET_VS_PARALLEL = 1.1     # shape a: varnaby / the parallel loop
# The baselines of file_loop.cc, by the name the tables show.
LOOP = "loop"        # open, read to the end, close
MEMCHR = "memchr"    # the same, counting line feeds with memchr
PARALLEL = "parallel"  # the memchr loop on 8 threads
# A second varnaby (--before), run in the same rounds: the build before a
# change, side by side with the one after it.
BEFORE = "before"

# The listing command that varnaby runs (src/summary/run_driver.cc). On
# shape d its own time is the baseline, since ls cannot take 150 000 names
# on one command line.
LISTING_COMMAND = (
    "{ set -- *.log; "
    "if [ \"$1\" != '*.log' ] || [ -e \"$1\" ] || [ -L \"$1\" ]; then "
    "printf '%s\\0' \"$@\" | sort -z | xargs -0 ls -ld --; "
    "fi; } > list_log")
# Shapes of more logs than an argument list holds: their baselines take
# the names from a file, and cat and ls -l are left out.
MANY_LOGS = 10000


def fail(message):
    print(f"run_bench: {message}", file=sys.stderr)
    sys.exit(1)


# ---------------------------------------------------------------- setup


def build(build_dir):
    """Configures and builds varnaby in Release; returns the binary path."""
    configure = ["cmake", "-S", REPO, "-B", build_dir,
                 "-DCMAKE_BUILD_TYPE=Release", "-DVARNABY_TESTS=OFF"]
    compile_ = ["cmake", "--build", build_dir, "--target", PROGRAM,
                "-j", str(os.cpu_count() or 1)]
    for command in (configure, compile_):
        run_build_step(command)
    return os.path.join(build_dir, "src", "summary", PROGRAM)


def build_peak_memory_library(build_dir):
    """Compiles peak_memory.so, which varnaby is run with in LD_PRELOAD."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or "g++"
    library = os.path.join(build_dir, "peak_memory.so")
    os.makedirs(build_dir, exist_ok=True)
    run_build_step([compiler, "-std=c++20", "-O2", "-Wall", "-Wextra",
                    "-Wpedantic", "-shared", "-fPIC", "-o", library,
                    os.path.join(BENCH_DIR, "peak_memory.cc")])
    return library


def build_file_loop(build_dir):
    """Compiles file_loop, the open/read/close and read + memchr loops."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or "g++"
    program = os.path.join(build_dir, "file_loop")
    os.makedirs(build_dir, exist_ok=True)
    run_build_step([compiler, "-std=c++20", "-O2", "-Wall", "-Wextra",
                    "-Wpedantic", "-pthread", "-o", program,
                    os.path.join(BENCH_DIR, "file_loop.cc")])
    return program


def run_build_step(command):
    print("  $ " + " ".join(command), flush=True)
    done = subprocess.run(command, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(done.stdout)
        fail(f"build failed (status {done.returncode})")


def machine_lines():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return [f"machine: {platform.node()}, {model}, {os.cpu_count()} CPUs, "
            f"{meminfo_kb('MemTotal') / 1024 / 1024:.1f} GiB RAM, "
            f"Linux {platform.release()}"]


def meminfo_kb(key):
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def busy_share(seconds=0.5):
    """Share of all CPUs busy over a short sample, from /proc/stat."""
    def sample():
        with open("/proc/stat") as stat:
            fields = [int(v) for v in stat.readline().split()[1:]]
        idle = fields[3] + fields[4]  # idle and iowait
        return sum(fields), idle
    try:
        total0, idle0 = sample()
        time.sleep(seconds)
        total1, idle1 = sample()
    except (OSError, ValueError, IndexError):
        return None
    elapsed = total1 - total0
    return 1.0 - (idle1 - idle0) / elapsed if elapsed > 0 else None


def warn_if_busy():
    share = busy_share()
    if share is not None and share > 0.1:
        print(f"  WARNING: the machine is {share:.0%} busy with other work "
              "before the rounds; timings will be noisy")


def check_disk(shapes, seed, scale, root):
    """Stops with a clear message when the uncached shapes do not fit."""
    need = 0
    for shape in shapes:
        s = generate_logs.effective_scale(shape, scale)
        directory = os.path.join(root,
                                 generate_logs.shape_dir_name(shape, seed, s))
        if not generate_logs.is_cached(directory, shape, seed, s):
            need += (generate_logs.planned_bytes(shape, seed, s)
                     - generate_logs.existing_log_bytes(directory))
    if need <= 0:
        return
    free = generate_logs.free_bytes(root)
    margin = 256 * generate_logs.MiB
    print(f"disk: {need / MB:.0f} MB to generate, {free / MB:.0f} MB free "
          f"under {root}")
    if need + margin > free:
        fail(f"NOT ENOUGH FREE DISK SPACE under {root}: the logs need "
             f"{need / MB:.0f} MB (+{margin / MB:.0f} MB margin) and only "
             f"{free / MB:.0f} MB are free (df -h {root}). Point "
             "VARNABY_BENCH_DIR or --dir elsewhere, or use --scale or "
             "--shapes.")


# ------------------------------------------------------------ measuring


def spawn(argv, env, stderr_path=None):
    """Runs argv with stdout to /dev/null; returns (wall s, status, rusage)."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    if stderr_path is not None:
        actions.append((os.POSIX_SPAWN_OPEN, 2, stderr_path,
                        os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, os.waitstatus_to_exitcode(status), usage


def read_peak_kb(path):
    try:
        with open(path) as record:
            lines = [l for l in record if l.startswith("VmHWM:")]
    except OSError:
        return None
    return int(lines[-1].split()[1]) if lines else None


def warm_page_cache(files):
    """Reads every file once so that all rounds see a warm cache."""
    for name in files:
        with open(name, "rb") as source:
            while source.read(8 << 20):
                pass


def check_results(manifest):
    """Compares log.res with what the generated logs should give."""
    examined = manifest["logs"][SKIPPED_HEAD:-SKIPPED_TAIL or None]
    want_ok = sum(l["kind"] in ("normal", "rf2", "stochastic")
                  for l in examined)
    want_problems = len(examined) - want_ok
    try:
        with open("log.res", encoding="latin-1") as results:
            lines = results.read().splitlines()
    except OSError:
        return "log.res missing"
    got_ok = sum(l.startswith(" => Normal end for ") for l in lines)
    got_problems = sum(l.startswith((" => Bad end for file: ",
                                     " => No CPU calculation for: ",
                                     " => PCR file not found in: "))
                       for l in lines)
    verdict = "as expected" if (got_ok, got_problems) == (
        want_ok, want_problems) else "UNEXPECTED"
    return (f"log.res: {got_ok} summarised, {got_problems} problem lines "
            f"(expected {want_ok} and {want_problems}): {verdict}")


def perf_stat(argv, env, scratch):
    """instructions, cycles (None when not supported), or None without perf."""
    perf = shutil.which("perf")
    if perf is None:
        return None
    out = os.path.join(scratch, "perf.csv")
    # -i: the program's own counts, not those of the shell and ls it starts.
    command = [perf, "stat", "-x,", "-i", "-e", "instructions,cycles",
               "-o", out, "--"] + argv
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {}
    try:
        with open(out) as csv:
            for line in csv:
                fields = line.strip().split(",")
                if len(fields) >= 3 and fields[2] in ("instructions",
                                                      "cycles"):
                    try:
                        counts[fields[2]] = int(float(fields[0]))
                    except ValueError:
                        counts[fields[2]] = None
    except OSError:
        return None
    if not counts:
        return None
    return counts.get("instructions"), counts.get("cycles")


def write_names(files, scratch):
    """The names, each ended by a NUL, in a file; returns its path."""
    names = os.path.join(scratch, "names0")
    with open(names, "wb") as out:
        out.write(b"".join(n.encode() + b"\0" for n in files))
    return names


def baseline_tools(binary, files, names, file_loop, before):
    """varnaby and the tools that it is timed against, with their argv."""
    loops = [(LOOP, [file_loop, "read", names]),
             (MEMCHR, [file_loop, "memchr", names]),
             (PARALLEL, [file_loop, "parallel", names])]
    if before:
        loops.append((BEFORE, [before]))
    if len(files) < MANY_LOGS:
        return [
            (PROGRAM, [binary]),
            ("wc -l", [shutil.which("wc"), "-l"] + files),
            ("cat", [shutil.which("cat")] + files),
            ("ls -l", [shutil.which("ls"), "-l"] + files),
        ] + loops
    return [
        (PROGRAM, [binary]),
        ("wc -l", [shutil.which("wc"), "-l", f"--files0-from={names}"]),
        ("listing", [shutil.which("sh"), "-c", LISTING_COMMAND]),
    ] + loops


def drop_page_cache(file_loop, names):
    """Drops every log from the page cache (no root needed for that)."""
    subprocess.run([file_loop, "drop", names], check=False)


def cold_rounds(tools, file_loop, names, rounds, program_env, env,
                stderr_file):
    """varnaby and the open/read/close loop, each run on a cold cache."""
    cold = [(name, argv) for name, argv in tools
            if name in (PROGRAM, LOOP, BEFORE)]
    walls = {name: [] for name, _ in cold}
    for round_ in range(rounds):
        order = cold if round_ % 2 == 0 else cold[::-1]
        for name, argv in order:
            drop_page_cache(file_loop, names)
            if name in (PROGRAM, BEFORE):
                wall, status, _ = spawn(argv, program_env, stderr_file)
                if status != 0:
                    print(f"  WARNING: cold run of varnaby: exit status "
                          f"{status}")
            else:
                wall, _, _ = spawn(argv, env)
            walls[name].append(wall)
    warm_page_cache_quietly(names)
    return walls


def warm_page_cache_quietly(names):
    with open(names, "rb") as source:
        files = [n.decode() for n in source.read().split(b"\0") if n]
    warm_page_cache(files)


def count_calls(binary, env, scratch, examined):
    """varnaby's own system calls per examined log, by strace: those of the
    walk (its first thread) and of its helper threads (the read-ahead, the
    scanning workers) apart, each with its commonest calls. None without
    strace."""
    strace = shutil.which("strace")
    if strace is None or examined == 0:
        return None
    out = os.path.join(scratch, "strace.txt")
    # -f follows the helper threads (read-ahead, workers), and the shell
    # and the commands of the listing too: their calls are told apart below.
    subprocess.run([strace, "-f", "-qq", "-o", out, binary],
                   env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {"walk": collections.Counter(),
              "helpers": collections.Counter()}
    program = None
    threads = set()
    thread_pending = False
    try:
        with open(out, errors="replace") as trace:
            for line in trace:
                pid_text, _, call = line.partition(" ")
                if not pid_text.isdigit():
                    continue
                pid = int(pid_text)
                call = call.lstrip()
                if program is None:
                    program = pid
                if pid == program and call.startswith(("clone", "<... clone")):
                    # A thread of the program, not a process it starts.
                    if "CLONE_THREAD" in call:
                        thread_pending = True
                    result = call.rsplit("= ", 1)
                    if thread_pending and len(result) == 2 and \
                            result[1].split()[0].isdigit():
                        threads.add(int(result[1].split()[0]))
                        thread_pending = False
                if call.startswith("<...") or "(" not in call:
                    continue  # the end of a call counted at its start
                name = call.split("(", 1)[0]
                if pid == program:
                    counts["walk"][name] += 1
                elif pid in threads:
                    counts["helpers"][name] += 1
    except OSError:
        return None
    if not counts["walk"]:
        return None
    per_log = sum(sum(c.values()) for c in counts.values()) / examined
    return per_log, {
        thread: (sum(c.values()) / examined,
                 {name: n / examined for name, n in c.most_common()
                  if n >= examined / 10})
        for thread, c in counts.items()}


def measure_shape(shape, directory, manifest, binary, peak_library, rounds,
                  scratch, use_perf, file_loop, cold_rounds_wanted,
                  use_calls, before, use_page=False):
    files = sorted(l["name"] for l in manifest["logs"])
    sizes = {l["name"]: l["written"] for l in manifest["logs"]}
    total = sum(sizes.values())
    examined = files[SKIPPED_HEAD:len(files) - SKIPPED_TAIL]
    examined_bytes = sum(sizes[n] for n in examined)
    print(f"  {directory}")
    print(f"  {len(files)} logs, {total / MB:.1f} MB; varnaby examines "
          f"{len(examined)} of them ({examined_bytes / MB:.1f} MB), "
          + ("wc and cat read all" if len(files) < MANY_LOGS
             else "wc reads all"))
    available = meminfo_kb("MemAvailable") * 1024
    if available and total > 0.8 * available:
        print(f"  WARNING: {total / MB:.0f} MB of logs against "
              f"{available / MB:.0f} MB available memory: the page cache "
              "may not hold them, timings may include disk reads")

    peak_file = os.path.join(scratch, "peak-memory.txt")
    stderr_file = os.path.join(scratch, "varnaby-stderr.txt")
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    # Only varnaby runs with the library; it takes itself out of the
    # environment that the shell and ls inherit.
    program_env = dict(env, LD_PRELOAD=peak_library,
                       VARNABY_PEAK_MEMORY_FILE=peak_file)
    names = write_names(files, scratch)
    tools = baseline_tools(binary, files, names, file_loop, before)

    here = os.getcwd()
    os.chdir(directory)
    try:
        print("  warming the page cache ...", flush=True)
        warm_page_cache(files)
        # The results of an earlier run must not pass for this one's.
        for stale in ("log.res", "list_log"):
            if os.path.exists(stale):
                os.remove(stale)
        for name, argv in tools:  # one untimed run each
            if name in (PROGRAM, BEFORE):
                _, status, _ = spawn(argv, program_env, stderr_file)
            else:
                _, status, _ = spawn(argv, env)
            if name == PROGRAM and status != 0:
                print(f"  warm-up run of varnaby: exit status {status}")
        print("  " + check_results(manifest))
        warn_if_busy()

        walls = {name: [] for name, _ in tools}
        cpus = {name: [] for name, _ in tools}
        statuses, peaks, before_peaks = [], [], []
        for round_ in range(rounds):
            # Rotated each round so that no tool always follows another.
            order = tools[round_ % len(tools):] + tools[:round_ % len(tools)]
            for name, argv in order:
                if name in (PROGRAM, BEFORE):
                    open(peak_file, "w").close()
                    wall, status, usage = spawn(argv, program_env,
                                                stderr_file)
                else:
                    wall, status, usage = spawn(argv, env)
                walls[name].append(wall)
                cpus[name].append(usage.ru_utime + usage.ru_stime)
                if name == PROGRAM:
                    statuses.append(status)
                    peaks.append(read_peak_kb(peak_file))
                elif name == BEFORE:
                    before_peaks.append(read_peak_kb(peak_file))
                    if status != 0:
                        print(f"  WARNING: {name} exited with status "
                              f"{status}")
                elif status != 0:
                    print(f"  WARNING: {name} exited with status {status}")

        perf = None
        if use_perf:
            perf = (perf_stat([binary], env, scratch),
                    perf_stat(tools[1][1], env, scratch))
        calls = count_calls(binary, env, scratch, len(examined)) \
            if use_calls else None
        cold = None
        if cold_rounds_wanted:
            print(f"  {cold_rounds_wanted} rounds with a cold page cache ...",
                  flush=True)
            cold = cold_rounds(tools, file_loop, names, cold_rounds_wanted,
                               program_env, env, stderr_file)
            print("  " + check_results(manifest))
        page = measure_page(binary, directory, peak_library, scratch) \
            if use_page else None
    finally:
        os.chdir(here)

    median = {name: statistics.median(w) for name, w in walls.items()}
    print(f"  {rounds} rounds, warm cache; wall seconds (cpu: user+sys, "
          "children included)")
    print(f"  {'tool':<8} {'median':>9} {'min':>9} {'max':>9} "
          f"{'cpu med':>9} {'MB/s':>8}")
    for name, _ in tools:
        read = examined_bytes if name == PROGRAM else (
            0 if name in ("ls -l", "listing") else total)
        rate = f"{read / MB / median[name]:8.0f}" if read else f"{'-':>8}"
        print(f"  {name:<8} {median[name]:9.4f} {min(walls[name]):9.4f} "
              f"{max(walls[name]):9.4f} {statistics.median(cpus[name]):9.4f} "
              f"{rate}")

    distinct = sorted(set(statuses))
    if distinct == [0]:
        print(f"  varnaby exit status: 0 in all {rounds} rounds")
    else:
        print(f"  varnaby exit status: {statuses} -- NOT a clean run; "
              "timings are of what it did before it stopped")
        try:
            with open(stderr_file, errors="replace") as err:
                first = err.read().strip().splitlines()[:3]
            for line in first:
                print(f"    stderr: {line}")
        except OSError:
            pass
    known = [p for p in peaks if p is not None]
    peak = max(known) if known else None
    if peak is None:
        print("  varnaby peak resident memory: n/a (no record: a run that "
              "ends with a fatal report skips the exit handlers)")
    else:
        print(f"  varnaby peak resident memory: {peak} KB (VmHWM of its own "
              "process, highest of the rounds)")
    known_before = [p for p in before_peaks if p is not None]
    if known_before:
        print(f"  before: peak resident memory {max(known_before)} KB")

    result = {"shape": shape, "logs": len(files), "mb": total / MB,
              "rounds": rounds,
              "median": median, "status": distinct, "peak": peak}
    result["vs_wc"] = median[PROGRAM] / median["wc -l"]
    result["vs_cat"] = ratio_to(median, "cat")
    result["vs_wc_ls"] = ratio_to(median, "wc -l", "ls -l")
    result["vs_list_wc"] = ratio_to(median, "listing", "wc -l")
    listing = "listing" if "listing" in median else "ls -l"
    result["vs_list_loop"] = ratio_to(median, listing, LOOP)
    result["vs_memchr"] = ratio_to(median, MEMCHR)
    result["vs_parallel"] = ratio_to(median, PARALLEL)
    result["vs_before"] = ratio_to(median, BEFORE)
    result["calls"] = calls
    result["page"] = page
    # Ratios of the minimums as well: interference only ever adds time.
    fastest = {name: min(w) for name, w in walls.items()}
    print(f"  ratio varnaby / wc -l: {result['vs_wc']:.3f}"
          + (f"   (target <= {TARGET_VS_WC})" if shape == "a" else "")
          + f"   [of minimums: {fastest[PROGRAM] / fastest['wc -l']:.3f}]")
    if "cat" in median:
        print(f"  ratio varnaby / cat:   {result['vs_cat']:.3f}"
              f"   [of minimums: {ratio_to(fastest, 'cat'):.3f}]")
    if "listing" in median:
        print(f"  ratio varnaby / (listing + wc -l): "
              f"{result['vs_list_wc']:.3f}"
              f"   (target <= {TARGET_MANY_VS_LIST_WC})"
              f"   [of minimums: {ratio_to(fastest, 'listing', 'wc -l'):.3f}]")
    print(f"  ratio varnaby / {MEMCHR}: {result['vs_memchr']:.3f}"
          + (f"   (target <= {TARGET_VS_MEMCHR})" if shape == "a" else "")
          + f"   [of minimums: {ratio_to(fastest, MEMCHR):.3f}]")
    print(f"  ratio varnaby / {PARALLEL}: {result['vs_parallel']:.3f}"
          + (f"   (target <= {TARGET_VS_PARALLEL})" if shape == "a" else "")
          + f"   [of minimums: {ratio_to(fastest, PARALLEL):.3f}]")
    if BEFORE in median:
        print(f"  ratio varnaby / {BEFORE}: {result['vs_before']:.3f}"
              f"   [of minimums: {ratio_to(fastest, BEFORE):.3f}]")
    print(f"  ratio varnaby / ({listing} + {LOOP}): "
          f"{result['vs_list_loop']:.3f}"
          + (f"   (target <= {TARGET_MANY_VS_LIST_LOOP})"
             if shape == "d" else "")
          + f"   [of minimums: {ratio_to(fastest, listing, LOOP):.3f}]")
    if calls is not None:
        per_log, by_thread = calls
        print(f"  system calls of varnaby's own process per examined log "
              f"(strace, warm): {per_log:.2f}")
        for thread, (thread_per_log, commonest) in by_thread.items():
            print(f"    {thread} thread: {thread_per_log:.2f}: " + ", ".join(
                f"{name} {n:.2f}" for name, n in commonest.items()))
    result["cold"] = None
    if cold is not None:
        cold_median = {name: statistics.median(w) for name, w in cold.items()}
        result["cold"] = cold_median
        result["cold_vs_loop"] = cold_median[PROGRAM] / cold_median[LOOP]
        print(f"  {len(cold[PROGRAM])} rounds, every log dropped from the "
              "page cache before each run; wall seconds")
        for name, walls_ in cold.items():
            print(f"  {name:<8} {statistics.median(walls_):9.4f} "
                  f"{min(walls_):9.4f} {max(walls_):9.4f}")
        print(f"  ratio varnaby cold / {LOOP} cold: "
              f"{result['cold_vs_loop']:.3f}   (target <= "
              f"{TARGET_COLD_VS_LOOP})   [of minimums: "
              f"{min(cold[PROGRAM]) / min(cold[LOOP]):.3f}]")
        if BEFORE in cold:
            result["cold_vs_before"] = (cold_median[PROGRAM]
                                        / cold_median[BEFORE])
            print(f"  ratio varnaby cold / {BEFORE} cold: "
                  f"{result['cold_vs_before']:.3f}   (target <= 1)   "
                  f"[of minimums: "
                  f"{min(cold[PROGRAM]) / min(cold[BEFORE]):.3f}]")
    if shape == "c":
        both = fastest["wc -l"] + fastest["ls -l"]
        print(f"  ratio varnaby / (wc -l + ls -l): {result['vs_wc_ls']:.3f}"
              f"   (target <= {TARGET_VS_WC_LS})"
              f"   [of minimums: {fastest[PROGRAM] / both:.3f}]")

    if perf is not None:
        report_perf(perf, examined_bytes, total)
    return result


def measure_page(binary, directory, peak_library, scratch):
    """The --html page of `directory`: the run's time and peak memory with
    it, the page's size, and how long headless Chromium takes to show it:
    from the navigation to its load event and two frames drawn after it
    (one browser, already started), and a whole `chromium --headless
    --screenshot` process. None when no Chromium is installed."""
    sys.path.insert(0, os.path.join(REPO, "tests", "browser"))
    import page_test  # noqa: E402 - the browser test's DevTools client
    executable = next(filter(None, map(shutil.which, page_test.BROWSERS)),
                      None)
    if executable is None:
        print("  the page: not measured, no Chromium installed")
        return None
    page = os.path.join(scratch, "page.html")
    peak_file = os.path.join(scratch, "page-peak-memory.txt")
    open(peak_file, "w").close()
    env = dict(os.environ, LD_PRELOAD=peak_library,
               VARNABY_PEAK_MEMORY_FILE=peak_file)
    wall, status, _ = spawn([binary, "--html", page], env,
                            os.path.join(scratch, "page-stderr.txt"))
    size = os.path.getsize(page) if os.path.exists(page) else 0
    result = {"run": wall, "status": status, "mb": size / MB,
              "peak": read_peak_kb(peak_file)}
    profile = tempfile.mkdtemp(prefix="browser-", dir=scratch)
    browser = page_test.Browser(executable, profile)
    try:
        browser.open_page()
        started = time.perf_counter()
        browser.navigate("file://" + page)
        browser.evaluate("new Promise(r => requestAnimationFrame("
                         "() => requestAnimationFrame(r)))",
                         await_promise=True)
        result["render"] = time.perf_counter() - started
        result["rows"] = browser.evaluate(
            "document.querySelectorAll('table.rows tbody tr').length")
        result["errors"] = browser.errors()
    finally:
        browser.close()
    shot = os.path.join(scratch, "page.png")
    started = time.perf_counter()
    subprocess.run([executable, *page_test.BROWSER_FLAGS[:-1],
                    f"--user-data-dir={profile}-shot",
                    "--window-size=1366,900", f"--screenshot={shot}",
                    "file://" + page], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=False)
    result["screenshot"] = time.perf_counter() - started
    print(f"  the page (--html): varnaby {wall:.2f} s with it (status "
          f"{status}, peak {result['peak']} KB), {result['mb']:.2f} MB "
          f"(target <= {TARGET_PAGE_MB}), {result['rows']} table rows")
    print(f"  headless Chromium: loaded and drawn in {result['render']:.2f} s"
          f" (target < {TARGET_PAGE_RENDER_S}); a whole --screenshot process "
          f"{result['screenshot']:.2f} s; console errors: "
          f"{result['errors'] or 'none'}")
    return result


def ratio_to(times, *baselines):
    """varnaby's time over the sum of the baselines'; None without them."""
    if not all(b in times for b in baselines):
        return None
    return times[PROGRAM] / sum(times[b] for b in baselines)


def report_perf(perf, examined_bytes, total):
    own, wc = perf
    if own is None:
        print("  perf stat: could not run; skipped")
        return
    if own[0] is None:
        print("  perf stat: instructions/cycles not supported on this "
              "machine (no hardware counters); skipped")
        return
    instructions, cycles = own
    line = (f"  perf stat (varnaby's own process): {instructions:,} "
            f"instructions, {instructions / examined_bytes:.2f} per byte")
    if cycles:
        line += f", {cycles:,} cycles, IPC {instructions / cycles:.2f}"
    print(line)
    if wc is not None and wc[0]:
        print(f"  perf stat (wc -l): {wc[0]:,} instructions, "
              f"{wc[0] / total:.2f} per byte")


# ----------------------------------------------------------------- main


def verdict(ok, finished=True):
    if not finished:
        return "not judged (varnaby did not exit with status 0)"
    return "met" if ok else "NOT met"


def summary(results):
    print()
    print("== Summary (medians, warm page cache; seconds, ratios of medians, "
          "peak in KB)")
    print(f"  {'shape':<5} {'logs':>6} {'MB':>9} {'rounds':>6} "
          f"{'varnaby':>9} {'wc -l':>9} {'cat':>9} {'ls -l':>8} "
          f"{'listing':>8} {'v/wc':>6} {'v/cat':>6} {'v/(wc+ls)':>9} "
          f"{'v/(l+wc)':>8} {'peak KB':>8} {'exit':>5}")

    def cell(value, width, digits):
        return f"{'-':>{width}}" if value is None else \
            f"{value:{width}.{digits}f}"

    for r in results:
        m = r["median"]
        peak = "n/a" if r["peak"] is None else str(r["peak"])
        status = ",".join(str(s) for s in r["status"])
        print(f"  {r['shape']:<5} {r['logs']:>6} {r['mb']:9.1f} "
              f"{r['rounds']:>6} {m[PROGRAM]:9.4f} {m['wc -l']:9.4f} "
              f"{cell(m.get('cat'), 9, 4)} {cell(m.get('ls -l'), 8, 4)} "
              f"{cell(m.get('listing'), 8, 4)} {r['vs_wc']:6.3f} "
              f"{cell(r['vs_cat'], 6, 3)} {cell(r['vs_wc_ls'], 9, 3)} "
              f"{cell(r['vs_list_wc'], 8, 3)} {peak:>8} {status:>5}")
    by_shape = {r["shape"]: r for r in results}
    finished = {r["shape"]: r["status"] == [0] for r in results}
    print("  targets:")
    if "a" in by_shape:
        ratio = by_shape["a"]["vs_wc"]
        print(f"    a: varnaby / wc -l = {ratio:.3f} <= {TARGET_VS_WC}: "
              f"{verdict(ratio <= TARGET_VS_WC, finished['a'])}")
    if "a" in by_shape:
        ratio = by_shape["a"]["vs_memchr"]
        print(f"    a: varnaby / {MEMCHR} = {ratio:.3f} <= {TARGET_VS_MEMCHR}: "
              f"{verdict(ratio <= TARGET_VS_MEMCHR, finished['a'])}")
        ratio = by_shape["a"]["vs_cat"]
        print(f"    a: varnaby / cat = {ratio:.3f} <= {TARGET_VS_CAT}: "
              f"{verdict(ratio <= TARGET_VS_CAT, finished['a'])}")
        ratio = by_shape["a"]["vs_parallel"]
        print(f"    a: varnaby / {PARALLEL} = {ratio:.3f} <= "
              f"{TARGET_VS_PARALLEL}: "
              f"{verdict(ratio <= TARGET_VS_PARALLEL, finished['a'])}")
    if "c" in by_shape:
        ratio = by_shape["c"]["vs_wc_ls"]
        print(f"    c: varnaby / (wc -l + ls -l) = {ratio:.3f} <= "
              f"{TARGET_VS_WC_LS}: "
              f"{verdict(ratio <= TARGET_VS_WC_LS, finished['c'])}")
    if "d" in by_shape:
        ratio = by_shape["d"]["vs_list_wc"]
        print(f"    d: varnaby / (listing + wc -l) = {ratio:.3f} <= "
              f"{TARGET_MANY_VS_LIST_WC}: "
              f"{verdict(ratio <= TARGET_MANY_VS_LIST_WC, finished['d'])}")
        ratio = by_shape["d"]["vs_list_loop"]
        print(f"    d: varnaby / (listing + {LOOP}) = {ratio:.3f} <= "
              f"{TARGET_MANY_VS_LIST_LOOP}: "
              f"{verdict(ratio <= TARGET_MANY_VS_LIST_LOOP, finished['d'])}")
        if by_shape["d"]["cold"] is not None:
            ratio = by_shape["d"]["cold_vs_loop"]
            print(f"    d: varnaby cold / {LOOP} cold = {ratio:.3f} <= "
                  f"{TARGET_COLD_VS_LOOP}: "
                  f"{verdict(ratio <= TARGET_COLD_VS_LOOP, finished['d'])}")
            if "cold_vs_before" in by_shape["d"]:
                ratio = by_shape["d"]["cold_vs_before"]
                print(f"    d: varnaby cold / {BEFORE} cold = {ratio:.3f} "
                      f"<= 1: {verdict(ratio <= 1, finished['d'])}")
    if "d" in by_shape and by_shape["d"]["page"] is not None:
        page = by_shape["d"]["page"]
        print(f"    d: the --html page {page['mb']:.2f} MB <= "
              f"{TARGET_PAGE_MB} MB: "
              f"{verdict(page['mb'] <= TARGET_PAGE_MB, page['status'] == 0)}")
        print(f"    d: the page drawn in {page['render']:.2f} s < "
              f"{TARGET_PAGE_RENDER_S} s: "
              f"{verdict(page['render'] < TARGET_PAGE_RENDER_S, page['status'] == 0)}")
    for r in results:
        if r["calls"] is not None:
            walk = r["calls"][1]["walk"][0]
            print(f"    {r['shape']}: {r['calls'][0]:.2f} system calls per "
                  f"examined log, {walk:.2f} of them the walk's (no target; "
                  "a regression shows here)")
    peaks = {s: r["peak"] for s, r in by_shape.items()
             if r["peak"] is not None}
    # Memory grows neither with the size of a log (b) nor with the number
    # of logs (d), against the 500 small logs of c.
    for other in ("b", "d"):
        if other in peaks and "c" in peaks:
            spread = abs(peaks[other] - peaks["c"])
            print(f"    |peak({other}) - peak(c)| = {spread} KB <= "
                  f"{TARGET_PEAK_SPREAD_KB} KB: "
                  f"{verdict(spread <= TARGET_PEAK_SPREAD_KB)}")
    for shape, peak in sorted(peaks.items()):
        print(f"    {shape}: peak {peak} KB <= {TARGET_PEAK_KB} KB: "
              f"{verdict(peak <= TARGET_PEAK_KB)}")
    if any(r["status"] != [0] for r in results):
        print("  NOTE: varnaby did not exit with status 0 everywhere; "
              "its figures are not yet those of a full run.")


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", help="measure this varnaby instead of "
                        "building one")
    parser.add_argument("--before", help="a second varnaby (the build "
                        "before a change) timed in the same rounds")
    parser.add_argument("--build-dir", default=os.path.join(REPO,
                                                            "build-bench"))
    parser.add_argument("--shapes", default="abcd",
                        help="shapes to run, any of a, b, c, d "
                        "(default abcd)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cold-rounds", type=int, default=3,
                        help="rounds with a cold page cache on shape d "
                        "(default 3; 0 skips them)")
    parser.add_argument("--seed", type=int, default=generate_logs.DEFAULT_SEED)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="size factor of shapes a and b, for quick "
                        "trials (default 1)")
    parser.add_argument("--dir", help="cache of generated logs (default "
                        f"$VARNABY_BENCH_DIR or {generate_logs.DEFAULT_ROOT})")
    parser.add_argument("--no-perf", action="store_true",
                        help="skip perf stat")
    parser.add_argument("--no-calls", action="store_true",
                        help="skip counting system calls with strace")
    parser.add_argument("--no-page", action="store_true",
                        help="skip the --html page and its rendering")
    args = parser.parse_args()
    shapes = [s for s in args.shapes if s in generate_logs.SHAPES]
    if not shapes or len(shapes) != len(args.shapes) or args.rounds < 1:
        parser.error("--shapes takes letters among a, b, c, d; "
                     "--rounds >= 1")
    root = (args.dir or os.environ.get("VARNABY_BENCH_DIR")
            or generate_logs.DEFAULT_ROOT)
    root = os.path.abspath(root)

    print("\n".join(machine_lines()))
    for tool in ("wc", "cat", "ls"):
        if shutil.which(tool) is None:
            fail(f"{tool} not found")
    if args.binary:
        binary = os.path.abspath(args.binary)
        print(f"binary: {binary} (given)")
    else:
        print("building varnaby (Release) ...")
        binary = build(os.path.abspath(args.build_dir))
        print(f"binary: {binary}")
    if not os.access(binary, os.X_OK):
        fail(f"{binary} is not an executable")
    print("building the peak-memory record ...")
    peak_library = build_peak_memory_library(os.path.abspath(args.build_dir))
    print("building the baseline loops ...")
    file_loop = build_file_loop(os.path.abspath(args.build_dir))

    os.makedirs(root, exist_ok=True)
    check_disk(shapes, args.seed, args.scale, root)
    results = []
    with tempfile.TemporaryDirectory(prefix="run-", dir=root) as scratch:
        for shape in shapes:
            print()
            print(f"== shape {shape}: "
                  f"{generate_logs.SHAPES[shape]['description']}")
            started = time.perf_counter()
            directory, manifest, generated = generate_logs.ensure_shape(
                shape, args.seed, args.scale, root)
            if generated:
                print(f"  generated in {time.perf_counter() - started:.1f} s; "
                      "syncing to disk so that write-back stays out of the "
                      "timings ...", flush=True)
                os.sync()
            else:
                print("  reusing the cached logs (same seed, shape, scale "
                      "and generator)")
            # Shape c takes milliseconds a run: more rounds steady its
            # medians at little cost.
            rounds = args.rounds * (3 if shape == "c" else 1)
            results.append(measure_shape(
                shape, directory, manifest, binary, peak_library, rounds,
                scratch, use_perf=not args.no_perf and shape == "a",
                file_loop=file_loop,
                cold_rounds_wanted=args.cold_rounds if shape == "d" else 0,
                use_calls=not args.no_calls and shape in "cd",
                use_page=not args.no_page and shape in "cd",
                before=os.path.abspath(args.before) if args.before
                else None))
    summary(results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
