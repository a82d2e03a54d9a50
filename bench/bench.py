"""Runs the whole benchmark and prints one table of ratios (ours / peer).

    bench.py BUILD_DIR [--quick]
    bench.py BUILD_DIR --beyond-memory-only    just the runs beyond memory, printed

Every pair is measured side by side in the same run: the rounds interleave
our program and its peers, the order shuffled each round, and every ratio is
taken between medians. Writes the table into docs/performance.md.
"""
import datetime
import filecmp
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"
NUMPY = [PYTHON, os.path.join(ROOT, "bench", "numpy_peers.py")]
# Tuning for another machine's OpenBLAS must not reach numpy here (None: unset).
NUMPY_ENV = {"OPENBLAS_CORETYPE": None, "OPENBLAS_L2_SIZE": None}
MiB = 1024 * 1024


def environment(changes):
    """This process's environment with `changes`, where None unsets."""
    env = dict(os.environ)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run(cmd, changes=None):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, env=environment(changes or {})).stdout


def median(values):
    return statistics.median(values)


# ---- engine -------------------------------------------------------------

def engine_rounds(build, sizes, rounds, min_time, thread_counts):
    """Keys (peer, n, threads); numpy's FFT has one thread."""
    times = {}
    size_filter = "/(" + "|".join(str(n) for n in sizes) + ")/"
    for r in range(rounds):
        order = [("cpp", t) for t in thread_counts] + [("numpy", 1)]
        random.shuffle(order)
        for side, threads in order:
            if side == "cpp":
                # FFTW's plans depend on its thread count: one wisdom file each.
                wisdom = os.path.join(build, f"fftw-wisdom-{threads}")
                out = run([os.path.join(build, "bench", "engine_bench"), f"--wisdom={wisdom}",
                           f"--benchmark_filter={size_filter}", f"--benchmark_min_time={min_time}",
                           "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                          {"OMP_NUM_THREADS": str(threads)})
                for b in json.loads(out)["benchmarks"]:
                    name, n = b["name"].split("/")[:2]
                    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                    times.setdefault((name, int(n), threads), []).append(b["real_time"] * scale)
            else:
                out = run(NUMPY + ["engine"] + [str(n) for n in sizes], NUMPY_ENV)
                for n, seconds in json.loads(out).items():
                    times.setdefault(("numpy", int(n), 1), []).append(seconds)
        print(f"  engine round {r + 1}/{rounds} done", file=sys.stderr)
    return {key: median(v) for key, v in times.items()}


# ---- whole runs -----------------------------------------------------------

def whole_run_commands(build, data, out, n, thread_counts=(1,)):
    """Ours and FFTW's peer once per thread count ("NAME/THREADS"); numpy's
    peers have one thread. Each command is (environment changes, argv): the
    thread count reaches the program through hyperfine's environment, so that
    no wrapper's start-up is timed with it."""
    spektra = os.path.join(build, "spektra", "spektra")
    pairup = os.path.join(build, "pairup", "pairup")
    peer = os.path.join(build, "bench", "fftw_peer")
    c, r = f"{data}/complex-{n}", f"{data}/real-{n}"
    commands = {
        "numpy spektra a/1": (NUMPY_ENV, NUMPY + ["spektra-text", c + ".txt", out + "/ns.txt"]),
        "numpy spektra b/1": (NUMPY_ENV, NUMPY + ["spektra-binary", c + ".bin", out + "/ns.bin"]),
        "numpy pairup a/1": (NUMPY_ENV, NUMPY + ["pairup-text", r + ".txt", out + "/np.txt"]),
        "numpy pairup b/1": (NUMPY_ENV, NUMPY + ["pairup-binary", r + ".bin", out + "/np.bin"]),
    }
    for t in thread_counts:
        threads = {"OMP_NUM_THREADS": str(t)}
        commands.update({
            f"spektra a/{t}": (threads, [spektra, "-1", "a", c + ".txt", out + "/s.txt"]),
            f"spektra b/{t}": (threads, [spektra, "-1", "b", c + ".bin", out + "/s.bin"]),
            f"fftw_estimate b/{t}": (threads, [peer, c + ".bin", out + "/f.bin"]),
            f"pairup a/{t}": (threads, [pairup, "a", r + ".txt", out + "/p.txt"]),
            f"pairup b/{t}": (threads, [pairup, "b", r + ".bin", out + "/p.bin"]),
        })
    return commands


def stream_commands(build, data, out, n):
    """Each program on the file and on the same bytes through a pipe; both
    are shell command lines, so only the way the input arrives differs."""
    spektra = os.path.join(build, "spektra", "spektra")
    pairup = os.path.join(build, "pairup", "pairup")
    c, r = f"{data}/complex-{n}", f"{data}/real-{n}"
    runs = {"spektra a": (f"{spektra} -1 a", c + ".txt"), "spektra b": (f"{spektra} -1 b", c + ".bin"),
            "pairup a": (f"{pairup} a", r + ".txt"), "pairup b": (f"{pairup} b", r + ".bin")}
    commands = {}
    for name, (program, infile) in runs.items():
        commands[name + " file"] = f"{program} {infile} {out}/file.out"
        commands[name + " pipe"] = f"cat {infile} | {program} - {out}/pipe.out"
    return commands


def flush_commands(build, data, disk, n):
    """The binary spectrum saved to a new file on a disk file system, which
    the program flushes before putting it in place, against the same bytes
    written to standard output redirected to a new file there (written in
    place, not flushed): the difference is the cost of the flush. Both remove
    the file first, so that neither replaces a file that the file system
    would flush of its own accord."""
    spektra = os.path.join(build, "spektra", "spektra")
    c = f"{data}/complex-{n}.bin"
    return {"flushed": f"rm -f {disk}/f.out && {spektra} -1 b {c} {disk}/f.out",
            "in place": f"rm -f {disk}/p.out && {spektra} -1 b {c} - > {disk}/p.out"}


def floor_commands(build, data, out, n, cores):
    """`spektra -1 b` on every core against the floor of its whole run: `cp`
    of the same file, and one read and one write of it (copy_peer)."""
    spektra = os.path.join(build, "spektra", "spektra")
    c = f"{data}/complex-{n}.bin"
    return {f"spektra b/{cores}": ({"OMP_NUM_THREADS": str(cores)}, [spektra, "-1", "b", c, out + "/s.bin"]),
            "cp": ({}, ["cp", c, out + "/c.bin"]),
            "copy_peer": ({}, [os.path.join(build, "bench", "copy_peer"), c, out + "/r.bin"])}


def file_system_type(path):
    return run(["df", "--output=fstype", path]).split()[-1]


def whole_rounds(build, data, out, sizes, rounds_for, commands_for):
    """Commands given as (environment changes, argv) run without a shell, one
    hyperfine per environment in each round, in a shuffled order; command
    strings (pipelines) run through hyperfine's shell, whose start-up it
    measures and subtracts."""
    times = {}
    for n in sizes:
        commands = commands_for(build, data, out, n)
        names = list(commands)
        shell = isinstance(commands[names[0]], str)
        groups = {}
        for name in names:
            changes = {} if shell else commands[name][0]
            groups.setdefault(tuple(sorted(changes.items())), []).append(name)
        for r in range(rounds_for(n)):
            order = list(groups.items())
            random.shuffle(order)
            for changes, members in order:
                random.shuffle(members)
                report = os.path.join(out, "hyperfine.json")
                argv = ["hyperfine"] + ([] if shell else ["-N"]) + ["--runs", "1", "--style", "none",
                                                                  "--export-json", report]
                for name in members:
                    command = commands[name]
                    argv += ["-n", name, command if shell else " ".join(command[1])]
                run(argv, dict(changes))
                with open(report) as f:
                    for result in json.load(f)["results"]:
                        times.setdefault((result["command"], n), []).append(result["mean"])
        print(f"  {'stream' if shell else 'whole'} runs at {n} done", file=sys.stderr)
    return {key: median(v) for key, v in times.items()}


def peak_kib(cmd):
    """Peak resident set size of one run, as /usr/bin/time -v reports it: for
    a pipeline, that of its largest process. `cmd` is argv, a shell command
    line, or (environment changes, argv)."""
    changes = {}
    if isinstance(cmd, tuple):
        changes, cmd = cmd
    cmd = ["sh", "-c", cmd] if isinstance(cmd, str) else cmd
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, text=True, env=environment(changes))
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))


def memory(build, data, out, sizes, cores):
    spektra = os.path.join(build, "spektra", "spektra")
    pairup = os.path.join(build, "pairup", "pairup")
    empty = {"spektra": peak_kib([spektra, "-1", "a", f"{data}/empty", out + "/e"]),
             "pairup": peak_kib([pairup, "a", f"{data}/empty", out + "/e"])}
    peaks = {}
    for n in sizes:
        commands = whole_run_commands(build, data, out, n, thread_counts=(cores,))
        streams = stream_commands(build, data, out, n)
        for name in ["spektra a", "spektra b", "pairup a", "pairup b"]:
            peaks[(name, n)] = peak_kib(commands[f"{name}/{cores}"])
            peaks[(name + " pipe", n)] = peak_kib(streams[name + " pipe"])
    return empty, peaks


# ---- beyond memory ----------------------------------------------------------

def timed(script, args):
    """Seconds of one run of `sh -c script sh args...`; its exit status."""
    start = time.monotonic()
    done = subprocess.run(["sh", "-c", script, "sh"] + args, capture_output=True)
    return time.monotonic() - start, done.returncode


# Rounds of each run beyond memory. Their times come in two modes on a
# virtual machine, by whether the pages they take are ones the host has
# backed already (the same 2^27-record run took 1.4 or 3.3 s): three rounds
# gave medians that moved the ratio from 0.94 to 3.3 between full runs.
BEYOND_ROUNDS = 7


def beyond_memory(build, data, cores, rounds):
    """Rows for the runs beyond memory: spektra under an address-space limit
    against the same run without one (the same bytes, at most twice the
    time), pairup's peak memory on 1 GiB, and the peers under the limits.
    Outputs and scratch go to a disk directory, not to /dev/shm, so that the
    buffer on disk is on disk."""
    print("inputs beyond memory (once)", file=sys.stderr)
    run(NUMPY + ["make-big-data", data], NUMPY_ENV)
    spektra = os.path.join(build, "spektra", "spektra")
    pairup = os.path.join(build, "pairup", "pairup")
    peer = os.path.join(build, "bench", "fftw_peer")
    disk = os.path.join(build, "beyond")
    os.makedirs(disk, exist_ok=True)
    env_tmp = os.environ.get("TMPDIR")
    rows = []
    try:
        os.environ["TMPDIR"] = disk
        cases = [("spektra -1 b", 1 << 27, 262144, ["-1", "b", f"{data}/complex-{1 << 27}.bin"], "bin"),
                 ("spektra -1 a", 1 << 24, 98304, ["-1", "a", f"{data}/complex-{1 << 24}.txt"], "txt")]
        for name, n, kib, args, ext in cases:
            free_out, capped_out = f"{disk}/free.{ext}", f"{disk}/capped.{ext}"
            free, capped = [], []
            for _ in range(rounds):
                for times, script, out in random.sample([(free, 'exec "$@"', free_out),
                                                         (capped, f'ulimit -v {kib} && exec "$@"', capped_out)], 2):
                    seconds, status = timed(script, [spektra] + args + [out])
                    if status != 0:
                        raise RuntimeError(f"{name} failed ({script}): status {status}")
                    times.append(seconds)
            same = filecmp.cmp(free_out, capped_out, shallow=False)
            peak = peak_kib(f'ulimit -v {kib} && exec {spektra} {" ".join(args)} {capped_out}') / 1024
            ratio = median(capped) / median(free)
            rows.append(f"| {name} under ulimit -v {kib} vs unlimited; same bytes: {'yes' if same else 'NO'}; "
                        f"peak {peak:.0f} MiB | {power(n)} | {cores} | {median(capped) * 1e3:.4g} ms | "
                        f"{median(free) * 1e3:.4g} ms | {ratio:.3f} | ≤ 2 | "
                        f"{'pass' if ratio <= 2 and same else 'miss'} |")
            if ext == "bin":
                # In memory the output is written after the transform, on disk pass by pass.
                rows.append(f"| {name} in memory vs under ulimit -v {kib}, output on {file_system_type(disk)} | "
                            f"{power(n)} | {cores} | {median(free) * 1e3:.4g} ms | {median(capped) * 1e3:.4g} ms | "
                            f"{1 / ratio:.3f} | ≤ 1 | {'pass' if 1 / ratio <= 1 else 'miss'} |")
            for out in (free_out, capped_out):
                os.remove(out)
            # The peers under the same limit: they hold the whole input.
            peers = [("numpy", " ".join(NUMPY + ["spektra-binary" if ext == "bin" else "spektra-text"]))]
            if ext == "bin":
                peers.append(("FFTW_ESTIMATE program", peer))
            for peer_name, command in peers:
                _, status = timed(f'ulimit -v {kib} && exec {command} "$@"', [args[-1], f"{disk}/peer.{ext}"])
                rows.append(f"| {peer_name} for {name} under ulimit -v {kib} | {power(n)} | 1 | "
                            f"{'fails, status ' + str(status) if status else 'completes'} | — | — | — | — |")
                if os.path.exists(f"{disk}/peer.{ext}"):
                    os.remove(f"{disk}/peer.{ext}")
        empty = peak_kib([pairup, "a", f"{data}/empty", "/dev/null"])
        for name, args in [("pairup b", ["b", f"{data}/real-{1 << 28}.bin"]), ("pairup a", ["a", f"{data}/real-1GiB.txt"])]:
            peak = peak_kib([pairup] + args + ["/dev/null"]) / 1024
            size = os.path.getsize(args[1])
            rows.append(f"| peak memory {name}, {size / MiB:.0f} MiB input (empty run: {empty / 1024:.1f} MiB) | — | "
                        f"{cores} | {peak:.1f} MiB | 64 MiB | {peak / 64:.3f} | ≤ 1 | {'pass' if peak <= 64 else 'miss'} |")
    finally:
        if env_tmp is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = env_tmp
    return rows


# ---- report -------------------------------------------------------------------

def power(n):
    return f"2^{n.bit_length() - 1}"


def verdict(ratio, limit):
    if limit is None:
        return "—", "—"
    return f"≤ {limit:g}" if limit != 1 else "< 1", ("pass" if (ratio <= limit if limit != 1 else ratio < 1) else "miss")


def table(engine, whole, streams, flushes, disk_type, empty, peaks, engine_sizes, whole_sizes, cores, beyond=(),
          floors=None, floor_sizes=(), thread_counts=()):
    rows = ["| what | N | threads | ours | peer | ratio | target | result |", "|---|---|---|---|---|---|---|---|"]

    def row(what, n, threads, ours, peer, limit, unit="ms"):
        ratio = ours / peer
        target, result = verdict(ratio, limit)
        if unit == "ms":
            o, p = f"{ours * 1e3:.4g} ms", f"{peer * 1e3:.4g} ms"
        else:
            o, p = f"{ours:.1f} MiB", f"{peer:.1f} MiB"
        rows.append(f"| {what} | {power(n)} | {threads} | {o} | {p} | {ratio:.3f} | {target} | {result} |")

    big = lambda n: n >= 1 << 20
    for n in engine_sizes:
        ours = engine[("spektra", n, 1)]
        row("engine vs FFTW_MEASURE", n, "1 / 1", ours, engine[("fftw", n, 1)],
            1 if big(n) else 2.5 if n >= 1 << 14 else None)
        row("engine, planned in the call, vs FFTW_MEASURE", n, "1 / 1", engine[("spektra_once", n, 1)],
            engine[("fftw", n, 1)], None)
        row("engine vs KissFFT", n, "1 / 1", ours, engine[("kissfft", n, 1)], 1)
        row("engine vs numpy.fft", n, "1 / 1", ours, engine[("numpy", n, 1)], 1)
        if cores > 1:
            both = engine[("spektra", n, cores)]
            row("engine vs FFTW_MEASURE", n, f"{cores} / 1", both, engine[("fftw", n, 1)], 0.7 if big(n) else None)
            row("engine vs FFTW_MEASURE", n, f"{cores} / {cores}", both, engine[("fftw", n, cores)],
                1.2 if big(n) else None)
        for t in thread_counts:
            if t in (4, 8) and t != cores:
                row("engine on more threads vs on one", n, f"{t} / 1", engine[("spektra", n, t)],
                    engine[("spektra", n, 1)], None)
    for n in whole_sizes:
        for t in sorted({1, cores}):
            many = t > 1
            row("spektra -1 a vs numpy", n, f"{t} / 1", whole[(f"spektra a/{t}", n)], whole[("numpy spektra a/1", n)],
                (0.05 if many else 0.10) if big(n) else None)
            row("spektra -1 b vs numpy", n, f"{t} / 1", whole[(f"spektra b/{t}", n)], whole[("numpy spektra b/1", n)],
                None)
            row("spektra -1 b vs FFTW_ESTIMATE program", n, f"{t} / 1", whole[(f"spektra b/{t}", n)],
                whole[("fftw_estimate b/1", n)], (0.6 if n >= 1 << 22 else None) if many else 1 if big(n) else None)
            if many:
                row("spektra -1 b vs FFTW_ESTIMATE program", n, f"{t} / {t}", whole[(f"spektra b/{t}", n)],
                    whole[(f"fftw_estimate b/{t}", n)], 0.75 if n >= 1 << 22 else None)
            row("pairup a vs numpy", n, f"{t} / 1", whole[(f"pairup a/{t}", n)], whole[("numpy pairup a/1", n)],
                0.03 if many and n == 1 << 20 else 1)
            row("pairup b vs numpy", n, f"{t} / 1", whole[(f"pairup b/{t}", n)], whole[("numpy pairup b/1", n)], 1)
    for n in floor_sizes:
        ours = floors[(f"spektra b/{cores}", n)]
        row("spektra -1 b vs cp of the same file", n, f"{cores} / 1", ours, floors[("cp", n)], 2.5)
        row("spektra -1 b vs one read and one write", n, f"{cores} / 1", ours, floors[("copy_peer", n)], None)
    for n in whole_sizes:
        for name in ["spektra a", "spektra b", "pairup a", "pairup b"]:
            row(f"{name} through a pipe vs the file", n, cores, streams[(name + " pipe", n)],
                streams[(name + " file", n)], 1.3 if n >= 1 << 20 else None)
    for n in whole_sizes:
        row(f"spektra -1 b to a new file on {disk_type}, flushed, vs in place ({n * 8 // 1024} KiB)", n, cores,
            flushes[("flushed", n)], flushes[("in place", n)], None)
    for n in whole_sizes:
        for name in ["spektra a", "spektra b", "pairup a", "pairup b"]:
            program = name.split()[0]
            used = (peaks[(name, n)] - empty[program]) / 1024
            allowed = (n * (8 if program == "spektra" else 4) + 4 * MiB) / MiB
            # The ratio is against the allowance, so the target is at most 1.
            ratio = used / allowed
            rows.append(f"| peak memory {name} above empty run | {power(n)} | {cores} | {used:.1f} MiB | "
                        f"N×{8 if program == 'spektra' else 4} B + 4 MiB = {allowed:.1f} MiB | {ratio:.3f} | ≤ 1 | "
                        f"{'pass' if ratio <= 1 else 'miss'} |")
    for n in whole_sizes:
        for name in ["spektra a", "spektra b", "pairup a", "pairup b"]:
            program = name.split()[0]
            # A stream is held while the buffer fills: twice the data at most.
            used = (peaks[(name + " pipe", n)] - empty[program]) / 1024
            allowed = (2 * n * (8 if program == "spektra" else 4) + 4 * MiB) / MiB
            ratio = used / allowed
            rows.append(f"| peak memory {name} through a pipe above empty run | {power(n)} | {cores} | {used:.1f} MiB | "
                        f"2×N×{8 if program == 'spektra' else 4} B + 4 MiB = {allowed:.1f} MiB | {ratio:.3f} | ≤ 1 | "
                        f"{'pass' if ratio <= 1 else 'miss'} |")
    rows += beyond
    return "\n".join(rows)


def cycles_table(engine, engine_sizes):
    """Cycles per butterfly on one thread, N/2 · log2 N butterflies at the
    clock the kernel reports; beside it the floor of one butterfly with the
    double-precision products, measured in a one-stage kernel in L1."""
    mhz = clock_mhz()
    if mhz is None:
        return ""
    rows = [f"\n\nCycles per butterfly, one thread, at {mhz:.0f} MHz (the floor of a butterfly with "
            "double-precision products, in a one-stage kernel in L1: 1.9):\n",
            "| N | engine | cycles per butterfly | FFTW_MEASURE, cycles per butterfly |", "|---|---|---|---|"]
    for n in engine_sizes:
        butterflies = n // 2 * (n.bit_length() - 1)
        ours, fftw = engine[("spektra", n, 1)], engine[("fftw", n, 1)]
        rows.append(f"| {power(n)} | {ours * 1e6:.4g} µs | {ours * mhz * 1e6 / butterflies:.2f} | "
                    f"{fftw * mhz * 1e6 / butterflies:.2f} |")
    return "\n".join(rows)


def clock_mhz():
    try:
        with open("/proc/cpuinfo") as f:
            found = re.search(r"^cpu MHz\s*:\s*([0-9.]+)", f.read(), re.M)
    except OSError:
        return None
    return float(found.group(1)) if found else None


def machine():
    info = run(["lscpu"])
    model = re.search(r"Model name:\s*(.+)", info).group(1).strip()
    cpus = re.search(r"^CPU\(s\):\s*(\d+)", info, re.M).group(1)
    return f"{model}, {cpus} CPUs"


def main():
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    data = os.path.join(build, "data")
    # Outputs go to memory when it can: a disk file system may flush a
    # truncated file on close, which would time the disk, not the programs.
    out = tempfile.mkdtemp(prefix="spektra-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else build)
    # Except for the cost of flushing the output, which is the disk's: the build directory's.
    disk = tempfile.mkdtemp(prefix="spektra-bench-disk-", dir=build)
    try:
        if "--beyond-memory-only" in sys.argv:
            measure_beyond_memory(build, data)
        else:
            measure(build, data, out, disk, quick)
    finally:
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)


def measure_beyond_memory(build, data):
    """Only the rows beyond memory, printed, the document left as it is."""
    cores = len(os.sched_getaffinity(0))
    rows = ["| what | N | threads | ours | peer | ratio | target | result |", "|---|---|---|---|---|---|---|---|"]
    print("\n".join(rows + beyond_memory(build, data, cores, BEYOND_ROUNDS)))


def measure(build, data, out, disk, quick):
    engine_sizes = [1 << k for k in ([10, 16, 20] if quick else [10, 14, 16, 18, 20, 22, 24])]
    whole_sizes = [1 << k for k in ([16, 20] if quick else [16, 20, 22])]
    floor_sizes = [1 << k for k in ([22] if quick else [22, 24, 26])]
    cores = len(os.sched_getaffinity(0))
    # One thread, every core, and 2, 4 and 8 where the machine has them.
    thread_counts = sorted({1, cores} | {t for t in (2, 4, 8) if t <= cores})

    load_before = os.getloadavg()[0]
    print("making input files (once)", file=sys.stderr)
    run(NUMPY + ["make-data", data] + [str(n) for n in whole_sizes], NUMPY_ENV)
    print("engine", file=sys.stderr)
    # This machine's speed moves by tens of per cent within minutes: more
    # rounds keep a slow spell from deciding a median.
    engine = engine_rounds(build, engine_sizes, 3 if quick else 7, 0.05 if quick else 0.1, thread_counts)
    print("whole runs", file=sys.stderr)
    whole = whole_rounds(build, data, out, whole_sizes, lambda n: (3 if quick else 9) if n <= 1 << 20 else 5,
                         lambda *a: whole_run_commands(*a, thread_counts=sorted({1, cores})))
    print("whole runs against a copy", file=sys.stderr)
    run(NUMPY + ["make-binary", data] + [str(n) for n in floor_sizes], NUMPY_ENV)
    floors = whole_rounds(build, data, out, floor_sizes, lambda n: 3 if quick else 7,
                          lambda *a: floor_commands(*a, cores))
    print("streams", file=sys.stderr)
    streams = whole_rounds(build, data, out, whole_sizes, lambda n: 3 if quick else 5, stream_commands)
    print("flushing the output", file=sys.stderr)
    flushes = whole_rounds(build, data, disk, whole_sizes, lambda n: 3 if quick else 5, flush_commands)
    print("memory", file=sys.stderr)
    empty, peaks = memory(build, data, out, whole_sizes, cores)
    print("beyond memory", file=sys.stderr)
    beyond = beyond_memory(build, data, cores, 1 if quick else BEYOND_ROUNDS)

    result = table(engine, whole, streams, flushes, file_system_type(disk), empty, peaks, engine_sizes, whole_sizes,
                   cores, beyond, floors, floor_sizes, thread_counts) + cycles_table(engine, engine_sizes)
    print(result)
    numpy_version = run(NUMPY[:-1] + ["-c", "import numpy; print(numpy.__version__)"], NUMPY_ENV).strip()
    header = (f"Measured {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} on {machine()}, "
              f"{'quick mode' if quick else 'full run'}; numpy {numpy_version}; "
              f"load average {load_before:.1f} before and {os.getloadavg()[0]:.1f} after the run. "
              f"Threads: ours / peer's (OMP_NUM_THREADS for ours and FFTW; numpy and KissFFT have one). "
              f"Ratio is ours / peer (medians of interleaved rounds); below 1 we are faster. "
              f"Peak memory is measured with every core.")
    write_doc(header, result)


def write_doc(header, result):
    path = os.path.join(ROOT, "docs", "performance.md")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = open(path).read() if os.path.exists(path) else ""
    start, end = "<!-- results: start -->", "<!-- results: end -->"
    block = f"{start}\n{header}\n\n{result}\n{end}"
    if start in text and end in text:
        text = text[:text.index(start)] + block + text[text.index(end) + len(end):]
    else:
        text = "# Performance\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)
    print(f"written to {path}", file=sys.stderr)


if __name__ == "__main__":
    main()
