#!/usr/bin/env python3
"""Deterministic refinement run logs for the varnaby benchmark.

Every byte follows from the seed, the shape and the scale: the same
arguments give the same files on every run and every machine (only
random.Random seeded from text, integer arithmetic and float formatting
are used, all of which are stable across Python 3 releases).

Shapes:
  a  about 2 GiB in 500 logs of varied size
  b  one 1 GiB log beside nine small ones
  c  500 logs of 1 to 3 KB

A generated directory carries manifest.json; a later call with the same
seed, shape, scale and generator source reuses it instead of writing it
again.

Usage: generate_logs.py [--shape a|b|c] [--seed N] [--scale F] [--dir DIR]
                        [--digest]
"""

import argparse
import hashlib
import json
import math
import os
import random
import shutil
import sys

DEFAULT_SEED = 20240917
DEFAULT_ROOT = "/tmp/varnaby-bench"
MANIFEST = "manifest.json"
KiB = 1024
MiB = 1024 * KiB
GiB = 1024 * MiB

# Output is gathered into chunks of this size before each write.
CHUNK_BYTES = 8 * MiB
# Logs below this size get the short header and tail of a quick run.
SMALL_LOG_BYTES = 16 * KiB

SHAPES = {
    "a": {"description": "about 2 GiB in 500 logs", "count": 500,
          "total": 2 * GiB},
    "b": {"description": "one 1 GiB log beside nine small ones", "count": 10,
          "big": 1 * GiB, "big_index": 5},
    "c": {"description": "500 logs of 1 to 3 KB", "count": 500,
          "small": (1 * KiB, 3 * KiB)},
    "d": {"description": "150 000 logs of 1 to 2 KB", "count": 150000,
          "small": (1 * KiB, 2 * KiB)},
}

# Per 500 logs, among the examined ones; at least one of each.
ODD_KINDS_PER_500 = {"stochastic": 6, "bad_end": 4, "no_cpu": 3,
                     "rf2": 25}

PARAMETER_NAMES = [
    "Scale_1", "Zero", "SyCos", "SySin", "Lambda", "U_ph1", "V_ph1",
    "W_ph1", "X_ph1", "Y_ph1", "Eta0_ph1", "a_ph1", "b_ph1", "c_ph1",
    "beta_ph1", "Asym1", "Asym2", "Pref1", "Bov_ph1", "Scale_2", "U_ph2",
    "a_ph2", "c_ph2", "Bck_01", "Bck_02", "Bck_03", "Bck_04", "Bck_05",
]
ATOM_SPECIES = ["Fe", "Mn", "Co", "Ni", "La", "Sr", "Ba", "Ti", "O", "Si",
                "Al", "Mg", "Ca", "Zr", "Bi", "Cu"]
STEM_WORDS = ["lafeo3", "srtio3", "bzt", "mnfe2o4", "nickelate", "spinel",
              "garnet", "perov", "olivine", "zeolite", "cuprate", "bifeo3",
              "mullite", "hematite", "titanate", "ferrite"]
STEM_TAGS = ["rt", "ht", "lt", "5k", "300k", "xrd", "npd", "syn", "run",
             "fit", "v2", "final"]
TITLE_WORDS = ["powder", "pattern", "sample", "batch", "annealed",
               "quenched", "doped", "series", "high", "resolution", "room",
               "temperature", "neutron", "x-ray", "phase", "mixture"]


def shape_dir_name(shape, seed, scale):
    name = f"shape-{shape}-seed{seed}"
    if scale != 1.0:
        name += f"-scale{scale:g}"
    return name


def effective_scale(shape, scale):
    # Shapes c and d are made of small logs; they are the same at every
    # scale.
    return 1.0 if "small" in SHAPES[shape] else float(scale)


def generator_digest():
    with open(os.path.abspath(__file__), "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


# ---------------------------------------------------------------- plans


def log_name(index, count):
    # Wide enough for the count, so that name order is number order.
    width = max(4, len(str(count)))
    return f"run{index + 1:0{width}d}.log"


def random_stem(rng, index):
    return (f"{rng.choice(STEM_WORDS)}_{rng.choice(STEM_TAGS)}"
            f"_{index + 1:03d}")


def plan_shape(shape, seed, scale):
    """The list of logs of a shape: name, kind and target size of each."""
    info = SHAPES[shape]
    rng = random.Random(f"varnaby-bench/{seed}/{shape}/plan")
    count = info["count"]
    if "total" in info:
        # Log-uniform weights: most logs of a few MB, some of tens of MB.
        weights = [math.exp(rng.uniform(math.log(0.15), math.log(6.0)))
                   for _ in range(count)]
        total = info["total"] * scale
        unit = total / sum(weights)
        sizes = [max(4 * KiB, int(w * unit)) for w in weights]
    elif "big" in info:
        sizes = [rng.randrange(20 * KiB, 120 * KiB) for _ in range(count)]
        sizes[info["big_index"]] = max(64 * KiB, int(info["big"] * scale))
    else:
        low, high = info["small"]
        sizes = [rng.randrange(low, high + 1) for _ in range(count)]

    kinds = ["normal"] * count
    # The listing skips the first five and the last two logs, so the odd
    # kinds go among the examined ones, where the program meets them.
    examined = list(range(5, count - 2))
    if "big" in info:
        big = info["big_index"]
        others = [i for i in examined if i != big]
        kinds[others[0]] = "stochastic"
    else:
        free = examined[:]
        rng.shuffle(free)
        for kind, per_500 in ODD_KINDS_PER_500.items():
            for _ in range(max(1, round(per_500 * count / 500))):
                kinds[free.pop()] = kind
    return [{"name": log_name(i, count), "kind": kinds[i], "size": sizes[i]}
            for i in range(count)]


# ------------------------------------------------------------ line forms


def e_form(value, width, digits):
    """A value in E form, right-aligned in width columns."""
    return f"{value:{width}.{digits}E}"


def parameter_table(rng, rows):
    lines = ["   No.  Parameter          Old value        Shift"
             "        New value       Sigma   Shift/Sigma"]
    for n in range(1, rows + 1):
        name = rng.choice(PARAMETER_NAMES)
        old = rng.uniform(-2.0, 12.0) * 10 ** rng.randrange(-3, 3)
        shift = old * rng.uniform(-1e-3, 1e-3)
        sigma = abs(old) * rng.uniform(1e-4, 1e-2) + 1e-6
        lines.append(f"  {n:4d}  {name:<14s}{e_form(old, 16, 7)}"
                     f"{e_form(shift, 13, 4)}"
                     f"{e_form(old + shift, 16, 7)}"
                     f"{e_form(sigma, 12, 4)}{shift / sigma:10.4f}")
    return lines


def atom_table(rng, rows):
    lines = ["  Atom        x          sx          y          sy"
             "          z          sz     Biso     Occ    Site"]
    for n in range(1, rows + 1):
        label = f"{rng.choice(ATOM_SPECIES)}{n}"
        coords = "".join(
            f"{rng.random():11.6f}({rng.randrange(1, 9999):5d})"
            for _ in range(3))
        lines.append(f"  {label:<6s}{coords}{rng.uniform(0.1, 2.5):9.4f}"
                     f"{rng.uniform(0.05, 1.0):9.5f}   {rng.randrange(1, 97)}"
                     f"{rng.choice('abcdefghij')}")
    return lines


def reflection_table(rng, rows):
    lines = ["     No.   h   k   l Mult     2theta     d-hkl    FWHM"
             "        Ycalc        Yobs       Diff     Sigma Ph"]
    two_theta = rng.uniform(5.0, 15.0)
    for n in range(1, rows + 1):
        two_theta += rng.uniform(0.01, 0.6)
        d = 1.5406 / (2.0 * math.sin(math.radians(two_theta / 2.0)))
        ycalc = rng.uniform(10.0, 90000.0)
        yobs = ycalc * rng.uniform(0.9, 1.1)
        h, k, l = (rng.randrange(-9, 10), rng.randrange(-9, 10),
                   rng.randrange(0, 15))
        multiplicity = rng.choice((2, 4, 6, 8, 12, 24))
        line = (f"  {n:6d}{h:4d}{k:4d}{l:4d}{multiplicity:5d}"
                f"{two_theta:11.4f}{d:10.5f}{rng.uniform(0.05, 0.4):8.4f}"
                f"{ycalc:13.2f}{yobs:12.2f}{yobs - ycalc:11.2f}"
                f"{math.sqrt(yobs):10.2f}{rng.randrange(1, 3):3d}")
        if rng.random() < 0.08:
            line += "  <- excluded"
        lines.append(line)
    return lines


def phase_lines(rng, phases):
    lines = []
    for p in range(1, phases + 1):
        bragg, volume = rng.uniform(1, 15), rng.uniform(40, 1500)
        lines.append(f"  => Phase {p:2d}:  Bragg R-factor: {bragg:8.3f}"
                     f"   Vol: {volume:10.4f}({rng.randrange(1, 999):3d})"
                     f"   Fract(%): {rng.uniform(1, 100):7.2f}")
    return lines


def correlation_line(rng):
    # One very long line now and then, as matrix dumps print them.
    row = rng.randrange(1, 300)
    values = "".join(f"{rng.uniform(-1, 1):7.3f}"
                     for _ in range(rng.randrange(300, 900)))
    return f"  => Correlation matrix row {row:4d}:{values}"


def body_block(rng):
    """The tables of one refinement cycle, as bytes, and its line starts."""
    lines = parameter_table(rng, rng.randrange(15, 110))
    if rng.random() < 0.6:
        lines += atom_table(rng, rng.randrange(4, 40))
    if rng.random() < 0.5:
        lines += reflection_table(rng, rng.randrange(20, 160))
    lines += phase_lines(rng, rng.randrange(1, 4))
    if rng.random() < 0.15:
        lines.insert(rng.randrange(1, len(lines)), correlation_line(rng))
    starts = []
    offset = 0
    for line in lines:
        starts.append(offset)
        offset += len(line) + 1
    return ("\n".join(lines) + "\n").encode("ascii"), starts


def block_pool(seed):
    rng = random.Random(f"varnaby-bench/{seed}/pool")
    return [body_block(rng) for _ in range(64)]


def rf2_line(rng, label):
    """Agreement of a single-crystal-like run: no Rp, the R-F2 factor."""
    weighted, plain = rng.uniform(3, 20), rng.uniform(2, 15)
    return (f"  => {label}  RF2w-factor : {weighted:8.3f}"
            f"   RF-factor : {plain:8.3f}"
            f"   RF2 -factor : {rng.uniform(3, 20):8.3f}\n")


def r_factor_line(rng, label):
    rp = rng.uniform(3, 25)
    return (f"  => {label} for pattern  1:   Rp: {rp:7.2f}"
            f"   Rwp: {rp * 1.3:7.2f}   Rexp: {rng.uniform(2, 9):7.2f}"
            f"   Chi2: {rng.uniform(1, 30):9.3f}\n")


def cycle_head(rng, cycle, max_cycle, rf2_style, stochastic):
    if stochastic:
        temperature = rng.uniform(1, 900)
        return (f" => Temperature step: {cycle:6d}   T: {temperature:10.4f}"
                f"   Accepted: {rng.uniform(5, 60):6.2f}%"
                f"   <Cost>: {rng.uniform(0.01, 2):9.5f}\n")
    head = (f" => Cycle: {cycle:6d}   => MaxCycle: {max_cycle:6d}"
            f"   => Refined parameters: {rng.randrange(20, 140):4d}\n")
    if rf2_style:
        factors = rf2_line(rng, "Agreement:")
    else:
        factors = r_factor_line(rng, "R-factors")
    return head + factors + (
        f"  => Deviance: {rng.uniform(1e3, 1e6):13.5E}"
        f"   Sum(Shift/Sigma)**2: {rng.uniform(0, 50):10.4f}\n")


def text_line(text):
    """A line of running text, blank-padded to 40 columns as the tables."""
    return text.ljust(40) + "\n"


def date_time(rng):
    return (f"Date: 20{rng.randrange(18, 25):02d}-{rng.randrange(1, 13):02d}-"
            f"{rng.randrange(1, 29):02d}  Time: {rng.randrange(0, 24):02d}:"
            f"{rng.randrange(0, 60):02d}:{rng.randrange(0, 60):02d}."
            f"{rng.randrange(0, 1000):03d}")


def header(rng, log, stem, small):
    bar = " " + "=" * 74 + "\n"
    words = rng.randrange(3, 8)
    title = " ".join(rng.choice(TITLE_WORDS) for _ in range(words))
    lines = [bar, text_line("   Zentrova structure refinement - run log"),
             bar, text_line(f"   Started at:  {date_time(rng)}")]
    if log["kind"] == "stochastic":
        # No control-file line: the run names its job file differently.
        steps = rng.randrange(50, 500)
        lines += [text_line(f"   Job file:  {stem}  (global optimisation)"),
                  text_line(f"   Method: simulated annealing, {steps} "
                            "temperature steps")]
    else:
        lines.append(text_line(f"   Control file *.pcr: {stem}"))
    lines.append(text_line(f"   Title: {title}"))
    if not small:
        phases, refined = rng.randrange(1, 4), rng.randrange(20, 140)
        lambda1, lambda2 = rng.uniform(0.5, 2.5), rng.uniform(0.5, 2.5)
        points, step = rng.randrange(2000, 20000), rng.uniform(0.005, 0.05)
        lines += [text_line(f"   Data file     *.dat: {stem}.dat"),
                  text_line(f"   Output file   *.out: {stem}.out"),
                  text_line(f"   Phases: {phases:3d}   Patterns:   1"
                            f"   Refined parameters: {refined:4d}"),
                  text_line(f"   Wavelengths: {lambda1:9.5f}{lambda2:9.5f}"
                            "   Ratio: 0.5000"),
                  text_line(f"   Points in pattern: {points:7d}"
                            f"   Step: {step:8.5f}"),
                  bar]
    return "".join(lines)


def cpu_time_lines(rng):
    seconds = rng.uniform(0.5, 20000.0)
    return [f" CPU Time: {seconds:11.3f} seconds\n",
            f"           {seconds / 60.0:11.3f} minutes\n"]


def normal_tail(rng, log, small):
    converged = rng.randrange(3, 99)
    lines = [text_line(f" => Convergence reached at cycle: {converged:5d}"),
             text_line(" => Normal end, final calculations and writing "
                       "files ...")]
    # The final tables keep the cycles' factor lines out of the 35 lines
    # before the CPU time.
    final_rows = rng.randrange(1, 4) if small else 40
    lines += [l + "\n" for l in parameter_table(rng, final_rows)]
    lines.append(text_line(" ==> RESULTS OF REFINEMENT:"))
    if log["kind"] == "rf2":
        lines.append(rf2_line(rng, "Final agreement:"))
    else:
        lines.append(r_factor_line(rng, "Final R-factors"))
    lines += [l + "\n" for l in phase_lines(rng, rng.randrange(1, 3))]
    if not small:
        durbin_watson = rng.uniform(0.2, 2)
        points, expected = rng.randrange(2000, 20000), rng.uniform(0.9, 1.1)
        lines += [text_line(f"  => Durbin-Watson statistic: "
                            f"{durbin_watson:8.4f}"),
                  text_line(f"  => N-P+C: {points:7d}"
                            f"   Expected Chi2: {expected:7.3f}")]
    if log["kind"] != "no_cpu":
        lines += cpu_time_lines(rng)
    lines.append(text_line(f" => Run finished at:  {date_time(rng)}"))
    return "".join(lines)


def stochastic_tail(rng, stem):
    steps = rng.randrange(50, 500)
    lines = [text_line(f" => Annealing finished at temperature step"
                       f" {steps:5d}"),
             text_line(" => Best solutions found (ordered by RF2):")]
    best = rng.uniform(3.0, 30.0)
    for sol in range(1, rng.randrange(3, 11)):
        cost, accepted = rng.uniform(0.01, 2), rng.uniform(5, 60)
        lines.append(f"  => Sol#:{sol:2d} RF2={best:8.3f}   Cost: {cost:9.5f}"
                     f"   Accepted moves: {accepted:6.2f}%\n")
        best += rng.uniform(0.0, 2.0)
    for n in range(1, rng.randrange(3, 9)):
        label = f"{rng.choice(ATOM_SPECIES)}{n}"
        lines.append(f"  Best  {label:<6s}{rng.random():11.6f}"
                     f"{rng.random():11.6f}{rng.random():11.6f}"
                     f"{rng.uniform(0.1, 2.5):9.4f}\n")
    lines += cpu_time_lines(rng)
    # The marker stands among the last seven lines, where it is looked for.
    lines.append(text_line(f" => PCR  File  : {stem}"))
    lines.append(text_line(f" => Run finished at:  {date_time(rng)}"))
    return "".join(lines)


def bad_end_tail(rng):
    number, name = rng.randrange(1, 140), rng.choice(PARAMETER_NAMES)
    cycle = rng.randrange(1, 99)
    return (text_line(f" => Singular matrix: parameter {number:4d} ({name})"
                      " has no effect on the pattern") +
            text_line(f" => Refinement stopped at cycle {cycle:4d}"
                      f"   {date_time(rng)}"))


def write_log(path, log, seed, shape, index, pool):
    """Writes one log; returns its size."""
    rng = random.Random(f"varnaby-bench/{seed}/{shape}/log{index}")
    small = log["size"] < SMALL_LOG_BYTES
    stem = random_stem(rng, index)
    kind = log["kind"]
    head = header(rng, log, stem, small).encode("ascii")
    if kind == "stochastic":
        tail = stochastic_tail(rng, stem)
    elif kind == "bad_end":
        tail = bad_end_tail(rng)
    else:
        tail = normal_tail(rng, log, small)
    tail = tail.encode("ascii")

    remaining = log["size"] - len(head) - len(tail)
    max_cycle = rng.randrange(20, 200)
    written = 0
    with open(path, "wb") as out:
        chunk = [head]
        chunk_bytes = len(head)
        cycle = 0
        while remaining > 0:
            cycle += 1
            block, starts = pool[rng.randrange(len(pool))]
            part = cycle_head(rng, cycle, max_cycle, kind == "rf2",
                              kind == "stochastic").encode("ascii")
            room = remaining - len(part)
            if room < len(block):
                # The last cycle is cut at a line start to meet the size.
                cut = next((s for s in reversed(starts) if s <= room), 0)
                block = block[:cut]
            chunk.append(part)
            chunk.append(block)
            chunk_bytes += len(part) + len(block)
            remaining -= len(part) + len(block)
            if chunk_bytes >= CHUNK_BYTES:
                out.write(b"".join(chunk))
                written += chunk_bytes
                chunk, chunk_bytes = [], 0
        chunk.append(tail)
        chunk_bytes += len(tail)
        out.write(b"".join(chunk))
        written += chunk_bytes
    return written


# ------------------------------------------------------------ directory


def read_manifest(directory):
    try:
        with open(os.path.join(directory, MANIFEST)) as source:
            return json.load(source)
    except (OSError, ValueError):
        return None


def wanted_identity(shape, seed, scale):
    return {"shape": shape, "seed": seed, "scale": scale,
            "generator": generator_digest()}


def is_cached(directory, shape, seed, scale):
    manifest = read_manifest(directory)
    if manifest is None:
        return False
    if {k: manifest.get(k) for k in ("shape", "seed", "scale", "generator")} \
            != wanted_identity(shape, seed, scale):
        return False
    for log in manifest["logs"]:
        try:
            if os.path.getsize(os.path.join(directory, log["name"])) != \
                    log["written"]:
                return False
        except OSError:
            return False
    present = {n for n in os.listdir(directory) if n.endswith(".log")}
    return present == {log["name"] for log in manifest["logs"]}


def planned_bytes(shape, seed, scale):
    return sum(log["size"] for log in plan_shape(shape, seed, scale))


def existing_log_bytes(directory):
    if not os.path.isdir(directory):
        return 0
    return sum(os.path.getsize(os.path.join(directory, n))
               for n in os.listdir(directory) if n.endswith(".log"))


def free_bytes(path):
    while not os.path.exists(path):
        path = os.path.dirname(path) or "."
    return shutil.disk_usage(path).free


def ensure_shape(shape, seed=DEFAULT_SEED, scale=1.0, root=None, quiet=False):
    """The directory of the shape's logs, generated unless already cached.

    Raises SystemExit with a clear message when the disk lacks room.
    Returns (directory, manifest, generated_now).
    """
    root = root or os.environ.get("VARNABY_BENCH_DIR") or DEFAULT_ROOT
    scale = effective_scale(shape, scale)
    directory = os.path.join(root, shape_dir_name(shape, seed, scale))
    if is_cached(directory, shape, seed, scale):
        return directory, read_manifest(directory), False

    need = planned_bytes(shape, seed, scale) - existing_log_bytes(directory)
    free = free_bytes(root)
    margin = 256 * MiB
    if need + margin > free:
        raise SystemExit(
            f"not enough free disk space for shape {shape} in {root}: "
            f"need {need / GiB:.2f} GiB (+{margin // MiB} MiB margin), "
            f"{free / GiB:.2f} GiB free (see `df -h {root}`).\n"
            "Set VARNABY_BENCH_DIR to a roomier place, or pass --scale "
            "or fewer --shapes.")

    os.makedirs(directory, exist_ok=True)
    # Only our own files are removed: stale logs and the program's outputs.
    for name in os.listdir(directory):
        if name.endswith(".log") or name in (MANIFEST, "list_log", "log.res"):
            os.remove(os.path.join(directory, name))

    plan = plan_shape(shape, seed, scale)
    pool = block_pool(seed)
    if not quiet:
        print(f"generating shape {shape} ({SHAPES[shape]['description']}, "
              f"{sum(l['size'] for l in plan) / MiB:.1f} MiB) in {directory}",
              flush=True)
    for index, log in enumerate(plan):
        log["written"] = write_log(os.path.join(directory, log["name"]), log,
                                   seed, shape, index, pool)
    manifest = dict(wanted_identity(shape, seed, scale))
    manifest["description"] = SHAPES[shape]["description"]
    manifest["logs"] = plan
    with open(os.path.join(directory, MANIFEST + ".tmp"), "w") as out:
        json.dump(manifest, out, indent=1)
    os.replace(os.path.join(directory, MANIFEST + ".tmp"),
               os.path.join(directory, MANIFEST))
    return directory, manifest, True


def content_digest(directory, manifest):
    """SHA-256 over the names and bytes of the logs, in name order."""
    digest = hashlib.sha256()
    for log in sorted(manifest["logs"], key=lambda l: l["name"]):
        digest.update(log["name"].encode() + b"\0")
        with open(os.path.join(directory, log["name"]), "rb") as source:
            while block := source.read(CHUNK_BYTES):
                digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shape", choices=sorted(SHAPES), action="append",
                        help="shape to generate (repeatable; default all)")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="size factor for quick trials (default 1)")
    parser.add_argument("--dir", help="cache root (default $VARNABY_BENCH_DIR "
                        f"or {DEFAULT_ROOT})")
    parser.add_argument("--digest", action="store_true",
                        help="print a SHA-256 of each shape's logs")
    args = parser.parse_args()
    for shape in args.shape or sorted(SHAPES):
        directory, manifest, generated = ensure_shape(
            shape, args.seed, args.scale, args.dir)
        size = sum(l["written"] for l in manifest["logs"])
        state = "generated" if generated else "cached"
        line = (f"shape {shape}: {directory} ({state}, "
                f"{len(manifest['logs'])} logs, {size} bytes)")
        if args.digest:
            line += f" sha256 {content_digest(directory, manifest)}"
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
