#!/usr/bin/env python3
"""Fails the programs' system calls one at a time and checks every outcome.

    fault_injection_test.py SPEKTRA PAIRUP [--jobs N] [--only CALL,...]
    fault_injection_test.py SPEKTRA PAIRUP --process-limit

For each program, form (a, b), input (a file, standard input) and thread
count (OMP_NUM_THREADS 1 and 2) it runs the program once under strace to
learn which calls it makes and how often, then once for every call, errno
and point (the first, second, middle and last use, and every use of a call
made only a few times) with that one call failed by strace's fault
injection. A run must end either with status 0 and exactly
the output and messages of a run without a fault, or with status 1 and one
of the program's messages, the earlier output file as it was and no
temporary file left beside it. Anything else (a signal, an abort, another
status, a message of a runtime library, a hang) is a bad outcome, and any
bad outcome fails the test. Prints the table of outcomes.

With --process-limit it runs the threaded cases instead as a user without
processes under `ulimit -u` 1, 2 and 3, asking for 4 threads: every run must
complete, with the bytes and messages of a run without a limit.

strace counts the uses of a call per thread ("per syscall and per tracee"),
so when=K fails the K-th use in every thread that makes K of them. The
points come from the main thread's counts and from each worker thread's own.
Calls made before main (the dynamic loader, the runtimes' start-up) are not
the programs' to handle: the main thread's points start after them, and a
worker thread's point that would also hit one of them is left out.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The errnos each call can really return (from its manual page and what file
# systems do), for every call the runs make. A call the runs make that is in
# neither table fails the test, so that a new call is never silently left out.
ERRNOS = {
    "openat": ["EACCES", "EINTR", "EMFILE", "ENFILE", "ENOMEM", "ENOSPC", "EDQUOT"],
    "read": ["EIO", "EINTR", "EAGAIN"],
    "pread64": ["EIO", "EINTR"],
    "write": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EFBIG", "EPIPE", "EAGAIN"],
    "close": ["EIO", "EINTR", "ENOSPC", "EDQUOT"],
    "rename": ["EACCES", "EIO", "ENOSPC", "EDQUOT", "ENOMEM", "EROFS"],
    "fchmod": ["EPERM", "EIO", "EROFS"],
    "newfstatat": ["EACCES", "ENOMEM", "EOVERFLOW"],
    "fstat": ["ENOMEM", "EOVERFLOW"],
    "lseek": ["EINVAL", "EOVERFLOW"],
    "mmap": ["ENOMEM", "EAGAIN"],
    "munmap": ["ENOMEM"],
    "mremap": ["ENOMEM", "EAGAIN"],
    # MADV_HUGEPAGE fails with EINVAL where transparent huge pages are not built in.
    "madvise": ["ENOMEM", "EAGAIN", "EINVAL"],
    "mprotect": ["ENOMEM", "EACCES"],
    # ENOSYS and EPERM: older kernels and some container sandboxes refuse clone3,
    # and the C library then falls back to clone.
    "clone3": ["EAGAIN", "ENOMEM", "ENOSYS", "EPERM"],
    "clone": ["EAGAIN", "ENOMEM"],
    "fcntl": ["EMFILE", "EPERM", "EBUSY"],
    "ftruncate": ["EIO", "EPERM", "EINTR", "EFBIG"],
    "unlink": ["EIO", "EACCES", "EBUSY"],
    "fsync": ["EIO", "ENOSPC", "EDQUOT"],
    "fdatasync": ["EIO", "ENOSPC", "EDQUOT"],
    "getrandom": ["EAGAIN", "EINTR", "ENOSYS"],
    "sched_getaffinity": ["EINVAL"],
    "clock_nanosleep": ["EINTR"],
    "nanosleep": ["EINTR"],
    # isatty, for the progress line: any failure is "not a terminal".
    "ioctl": ["ENOTTY", "EIO"],
}

# Calls left alone, each with its reason.
NOT_FAILED = {
    # The kernel's brk never fails (it returns the old break), and the C
    # library reads an injected error as a break of -1.
    "brk": "never fails",
    # A failed wake is nothing a kernel does; failing one leaves a waiter
    # asleep for ever, a hang of the test's own making. Waits that end early
    # (EINTR, EAGAIN) are retried by every user of futexes.
    "futex": "wakes cannot fail",
    # These fail only on arguments no caller here passes.
    "rt_sigaction": "fails only on bad arguments",
    "rt_sigprocmask": "fails only on bad arguments",
    "sched_yield": "never fails",
    # getrlimit and sysconf's installed memory, read once for the memory budget.
    "prlimit64": "fails only on bad arguments",
    "sysinfo": "fails only on bad arguments",
    "gettid": "never fails",
    "getpid": "never fails",
    "exit": "does not return",
    "exit_group": "does not return",
    # A new thread's own set-up, whose failure the C library ignores; made
    # only as a thread's first calls, which also hit the main thread's start-up.
    "rseq": "thread set-up, failure ignored",
    "set_robust_list": "thread set-up, failure ignored",
}

POINTS = ("first", "second", "middle", "last")
COLUMNS = POINTS + ("other", "thread")
HEX_TEMPORARY = re.compile(r"^\..+\.[0-9a-f]{16}$")
EARLIER = b"earlier output: must survive a failed run\n"


def make_inputs(directory):
    """The inputs, each as small as still takes the threaded paths with two
    threads: the FFT goes parallel from 2^17 records, a text file is read in
    parts of at least 512 KiB (two parts from 1 MiB), standard input in
    pieces of 32 KiB, and text is printed on several threads from about
    21,000 lines. With one thread, smaller ones that still take several
    reads and writes."""
    values = [((i * 7919) % 37 - 18) / 8 for i in range(1 << 18)]

    def text(name, count, per_line):
        with open(os.path.join(directory, name), "w") as f:
            for i in range(0, count * per_line, per_line):
                f.write(" ".join(f"{v:g}" for v in values[i:i + per_line]) + "\n")

    def binary(name, floats):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(struct.pack(f"<{floats}f", *values[:floats]))

    text("spektra-large.txt", 1 << 17, 2)
    text("spektra-small.txt", 1 << 14, 2)
    binary("spektra-large.bin", 2 << 17)
    binary("spektra-small.bin", 2 << 14)
    text("pairup-large.txt", 210_000, 1)
    text("pairup-small.txt", 30_000, 1)
    # The binary form of pairup starts no threads: one size.
    binary("pairup-large.bin", 1 << 16)
    binary("pairup-small.bin", 1 << 16)
    for name in os.listdir(directory):
        size = os.path.getsize(os.path.join(directory, name))
        assert "large.txt" not in name or size > 1 << 20, (name, size)


class Case:
    def __init__(self, programs, program, form, stdin, threads):
        self.program, self.form, self.stdin, self.threads = program, form, stdin, threads
        size = "large" if threads > 1 else "small"
        self.input = os.path.join("..", "..", "in", f"{program}-{size}.{'txt' if form == 'a' else 'bin'}")
        self.output = "out.txt" if form == "a" else "out.bin"
        infile = "-" if stdin else self.input
        direction = ["-1"] if program == "spektra" else []
        self.argv = [programs[program]] + direction + [form, infile, self.output]
        self.name = f"{program} {form} {'stdin' if stdin else 'file'} {threads}t"
        allocation = "error allocating memory\n" if program == "spektra" else "fatal error allocating memory\n"
        self.messages = [f"error {verb} file {path}\n" for verb in ("reading", "opening", "writing")
                         for path in (infile, self.output)]
        self.messages += [f"file error: {infile}\n", f"error opening binary file {infile}\n", allocation]

    def run(self, directory, strace=(), preexec=None, owner=None):
        """(status, stdout, stderr, output bytes, leftover temporary files)."""
        os.makedirs(directory, exist_ok=True)
        out_path = os.path.join(directory, self.output)
        with open(out_path, "wb") as f:
            f.write(EARLIER)
        os.chmod(out_path, 0o640)
        if owner is not None:
            os.chown(out_path, owner, owner)
        env = dict(os.environ, OMP_NUM_THREADS=str(self.threads), LC_ALL="C")
        stdin = open(os.path.join(directory, self.input), "rb") if self.stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(list(strace) + self.argv, cwd=directory, env=env, stdin=stdin,
                                  capture_output=True, timeout=120, preexec_fn=preexec)
            status, stdout, stderr = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired:
            status, stdout, stderr = "hang", b"", b""
        finally:
            if self.stdin:
                stdin.close()
        with open(out_path, "rb") as f:
            output = f.read()
        leftovers = [n for n in os.listdir(directory) if HEX_TEMPORARY.match(n)]
        return status, stdout, stderr, output, leftovers


def learn_calls(case, directory, strace):
    """Per call: how many the main thread makes before main (start-up), how
    many after, and each worker thread's count."""
    trace = os.path.join(directory, "trace")
    case.run(directory, [strace, "-f", "-qq", "-o", trace])
    calls = collections.defaultdict(lambda: {"startup": 0, "main": 0, "workers": []})
    per_thread = collections.defaultdict(collections.Counter)
    main_pid, started = None, False
    line_form = re.compile(r"^(\d+) +(?:<\.\.\. )?([a-z_0-9]+)(\(| resumed>)")
    with open(trace) as f:
        for line in f:
            m = line_form.match(line)
            if not m or m.group(3) != "(":
                continue
            pid, call = int(m.group(1)), m.group(2)
            if main_pid is None:
                main_pid = pid
            if pid == main_pid and not started and call == "rt_sigaction" and "SIGPIPE" in line:
                # The first thing the programs' own main does.
                started = True
            if pid == main_pid:
                calls[call]["main" if started else "startup"] += 1
            else:
                per_thread[pid][call] += 1
    assert started, "the trace has no start of main (SIGPIPE ignored)"
    for counts in per_thread.values():
        for call, n in counts.items():
            calls[call]["workers"].append(n)
    return calls


# Up to this many uses, every one is a point: the few calls made once per
# file (open, close, fstat) each do something of their own.
EVERY_USE_UP_TO = 6


def points_of(counts):
    """{when: label}; the main thread's labels win over a worker's."""
    points = {}
    offset, n = counts["startup"], counts["main"]
    for label, k in zip(POINTS, (1, 2, (n + 1) // 2, n)):
        if 1 <= k <= n and offset + k not in points:
            points[offset + k] = label
    if n <= EVERY_USE_UP_TO:
        for k in range(1, n + 1):
            points.setdefault(offset + k, "other")
    for n in counts["workers"]:
        # A worker's K-th use is failed together with the main thread's K-th:
        # only where that one comes after start-up.
        for label, k in zip(POINTS, (1, 2, (n + 1) // 2, n)):
            if k > counts["startup"] and k not in points:
                points[k] = "thread " + label
    return points


def classify(case, reference, result, call):
    status, stdout, stderr, output, leftovers = result
    ref_stdout, ref_output = reference
    text = stdout.decode(errors="replace")
    if leftovers:
        return "bad", f"temporary file left: {leftovers}"
    if stderr:
        return "bad", "standard error: " + stderr.decode(errors="replace").strip()[:200]
    if status == 0:
        if output != ref_output or stdout != ref_stdout:
            return "bad", "status 0 with other output or messages"
        return "correct", ""
    if status != 1:
        return "bad", f"status {status}: {text.strip()[-200:]}"
    ref_text = ref_stdout.decode()
    for message in case.messages:
        if text.endswith(message) and ref_text.startswith(text[: -len(message)]):
            if output != EARLIER:
                return "bad", f"status 1 ({message.strip()}) and the earlier output changed"
            return "clean", message.strip()
    # A message that could not be printed: the messages stop short, and the
    # data are either saved whole or not at all.
    if call == "write" and len(text) < len(ref_text) and ref_text.startswith(text):
        if output not in (EARLIER, ref_output):
            return "bad", "messages cut short and the output neither earlier nor new"
        return "clean", "messages cut short"
    return "bad", "status 1 without a message of the program: " + text.strip()[-200:]


def owners_of_processes():
    owners = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            owners.add(os.stat(f"/proc/{pid}").st_uid)
        except FileNotFoundError:  # ended meanwhile
            pass
    return owners


def process_limit_test(programs, scratch):
    """Root ignores the process limit: the runs are made as a user id that
    owns no process here, on copies of the programs and inputs it can reach."""
    if os.geteuid() != 0:
        print("skipped: needs root, to run the programs as another user (root ignores ulimit -u)")
        return 77
    user = 54321
    if user in owners_of_processes():
        print(f"skipped: user id {user} owns processes here, which count against its limit")
        return 77
    os.chmod(scratch, 0o755)
    own = {}
    for name, path in programs.items():
        own[name] = os.path.join(scratch, name)
        shutil.copy(path, own[name])
    inputs = os.path.join(scratch, "in")
    os.makedirs(inputs)
    make_inputs(inputs)
    failures = 0
    for program in ("spektra", "pairup"):
        for form in "ab":
            case = Case(own, program, form, False, 2)
            reference = case.run(os.path.join(scratch, "cases", f"{program}-{form}"))
            for limit in (1, 2, 3):
                directory = os.path.join(scratch, "cases", f"{program}-{form}-{limit}")
                os.makedirs(directory)
                os.chmod(directory, 0o777)
                case.threads = 4
                def as_limited_user(limit=limit):
                    os.setgroups([])
                    os.setgid(user)
                    os.setuid(user)
                    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))

                got = case.run(directory, preexec=as_limited_user, owner=user)
                case.threads = 2
                same = got[0] == 0 and got[1:5] == reference[1:5]
                print(f"{case.name} under ulimit -u {limit}, OMP_NUM_THREADS=4: "
                      + ("correct" if same else f"BAD: status {got[0]} {(got[1] + got[2]).decode(errors='replace').strip()}"))
                failures += not same
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("spektra")
    parser.add_argument("pairup")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", default="", help="comma-separated calls to fail (default: all)")
    parser.add_argument("--process-limit", action="store_true", help="run under ulimit -u instead")
    args = parser.parse_args()
    programs = {"spektra": os.path.abspath(args.spektra), "pairup": os.path.abspath(args.pairup)}
    if args.process_limit:
        scratch = tempfile.mkdtemp(prefix="process-limit-")
        try:
            return process_limit_test(programs, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    strace = shutil.which("strace")
    if strace is None:
        print("skipped: strace is not installed (Debian's strace)")
        return 77
    probe = subprocess.run([strace, "-qq", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        print("skipped: strace cannot trace here: " + probe.stderr.decode(errors="replace").strip())
        return 77
    # A seccomp filter stops the program only at the call that is failed,
    # which makes the runs much faster; where the kernel has none, strace
    # says so on standard error, which the runs share with the program.
    fast = ["--seccomp-bpf"]
    if subprocess.run([strace, "-f", "-qq", *fast, "-o", "/dev/null", "true"], capture_output=True).stderr:
        fast = []
    started = time.monotonic()
    only = set(filter(None, args.only.split(",")))
    scratch = tempfile.mkdtemp(prefix="fault-injection-")
    try:
        inputs = os.path.join(scratch, "in")
        os.makedirs(inputs)
        make_inputs(inputs)
        cases = [Case(programs, p, f, s, t) for p in ("spektra", "pairup") for f in "ab"
                 for s in (False, True) for t in (1, 2)]
        runs = []  # (case, reference, call, errno, when, label)
        unknown = set()
        for i, case in enumerate(cases):
            directory = os.path.join(scratch, "cases", str(i))
            status, stdout, stderr, output, leftovers = case.run(directory)
            if status != 0 or stderr or leftovers:
                print(f"{case.name}: the run without a fault failed: {status} {stderr!r}")
                return 1
            reference = (stdout, output)
            calls = learn_calls(case, directory, strace)
            for call, counts in sorted(calls.items()):
                if call in NOT_FAILED or (only and call not in only):
                    continue
                if call not in ERRNOS:
                    if counts["main"] or counts["workers"]:
                        unknown.add(call)
                    continue
                for when, label in sorted(points_of(counts).items()):
                    for errno in ERRNOS[call]:
                        runs.append((case, reference, call, errno, when, label))
        if unknown:
            print("calls with no errnos to inject (add them to ERRNOS or NOT_FAILED):", ", ".join(sorted(unknown)))
            return 1

        def one(index_run):
            index, (case, reference, call, errno, when, label) = index_run
            directory = os.path.join(scratch, "runs", str(index))
            command = [strace, "-f", "-qq", *fast, "-o", "/dev/null", "-e", f"trace={call}",
                       "-e", f"inject={call}:error={errno}:when={when}"]
            result = case.run(directory, command)
            outcome = classify(case, reference, result, call)
            shutil.rmtree(directory, ignore_errors=True)
            return outcome

        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            outcomes = list(pool.map(one, enumerate(runs)))

        table = collections.defaultdict(collections.Counter)
        bad = []
        for (case, _, call, errno, when, label), (outcome, detail) in zip(runs, outcomes):
            column = label if label in COLUMNS else "thread"
            table[(call, errno)][(column, outcome)] += 1
            if outcome == "bad":
                bad.append(f"{case.name}: {call} {errno} when={when} ({label}): {detail}")
        columns = COLUMNS
        print(f"{'call':<18}{'errno':<11}" + "".join(f"{c:>12}" for c in columns))
        print(f"(each cell: correct/clean/bad runs over the {len(cases)} cases; other: the further uses"
              " of a call made a few times; thread: a worker thread's own uses; -: no such use)")
        for (call, errno) in sorted(table):
            cells = []
            for c in columns:
                n = [table[(call, errno)][(c, o)] for o in ("correct", "clean", "bad")]
                cells.append(f"{n[0]}/{n[1]}/{n[2]}" if sum(n) else "-")
            print(f"{call:<18}{errno:<11}" + "".join(f"{cell:>12}" for cell in cells))
        totals = collections.Counter(o for o, _ in outcomes)
        print(f"{len(runs)} runs: {totals['correct']} correct, {totals['clean']} clean, {totals['bad']} bad"
              f" in {time.monotonic() - started:.0f} s")
        print("not failed: " + "; ".join(f"{c} ({why})" for c, why in NOT_FAILED.items()))
        for line in bad:
            print("BAD " + line)
        return 1 if bad else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
