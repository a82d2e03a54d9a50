#!/usr/bin/env python3
"""Fails the programs' system calls one at a time and checks every outcome.

    fault_injection_test.py SPEKTRA PAIRUP [--jobs N] [--only CALL,...]
    fault_injection_test.py SPEKTRA PAIRUP --on-disk [--jobs N] [--only CALL,...]
    fault_injection_test.py SPEKTRA PAIRUP --process-limit

For each program, form (a, b), input (a file, standard input) and thread
count (OMP_NUM_THREADS 1 and 2) it runs the program once under strace to
learn which calls it makes and how often, then once for every call, errno
and point (the first, second, middle and last use, and every use of a call
made only a few times) with that one call failed by strace's fault
injection. A run must end either with status 0 and exactly
the output and messages of a run without a fault, or with status 1 and one
of the program's messages, the earlier output file as it was and no file
left beside it or in $TMPDIR. Anything else (a signal, an abort, another
status, a message of a runtime library, a hang) is a bad outcome, and any
bad outcome fails the test. Prints the table of outcomes.

With --on-disk the same, for the runs that go to disk: each case runs under
an address-space cap (found by trying caps) that leaves spektra's buffer,
or the standard input pairup holds, too little memory, so that the buffer
or the held input lives in scratch storage. Beside every call, each open
with O_TMPFILE is failed on its own; and a run where the file system cannot
allocate ahead (every fallocate refused) fails its ftruncate. A call of the
disk path that a signal interrupts (EINTR) is made again, so that run must
be correct. A call of the disk path that a case does not make is reported
as not reached, or fails the test where the path surely makes it. Only the
uses from the count line on (or from where standard input is first held on
disk) are failed: those before are every run's. Prints, for the calls of
the disk path, what each program did with each failure.

A fault the programs are known to have (KNOWN_FAULTS) is reported where a
run shows it, without failing the test; a known fault no run shows any more
fails the disk test, until it is taken out of the table.

With --process-limit it runs the threaded cases instead as a user without
processes under `ulimit -u` 1, 2 and 3, asking for 4 threads, and spektra's
binary case on disk under `ulimit -u` 1 to 4, asking for 4 and 64: every run
must complete, with the bytes and messages of a run without a limit.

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
    "pwrite64": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EFBIG"],
    "close": ["EIO", "EINTR", "ENOSPC", "EDQUOT"],
    "rename": ["EACCES", "EIO", "ENOSPC", "EDQUOT", "ENOMEM", "EROFS"],
    # Giving a file without a name its name; EEXIST where that name is taken.
    "linkat": ["EACCES", "EIO", "ENOSPC", "EDQUOT", "EEXIST", "EMLINK", "ENOENT", "EPERM", "EROFS"],
    "fchmod": ["EPERM", "EIO", "EROFS"],
    "newfstatat": ["EACCES", "ENOMEM", "EOVERFLOW"],
    "fstat": ["ENOMEM", "EOVERFLOW"],
    # What kind of file system, and how much room, scratch storage has.
    "fstatfs": ["EIO", "EINTR", "ENOMEM", "ENOSYS", "EOVERFLOW"],
    "statfs": ["EACCES", "EIO", "EINTR", "ENOMEM", "ENOSYS", "EOVERFLOW"],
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
    # EOPNOTSUPP and ENOSYS: a file system, or a kernel, that cannot allocate ahead.
    "fallocate": ["EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "EPERM", "EOPNOTSUPP", "ENOSYS"],
    "unlink": ["EIO", "EACCES", "EBUSY"],
    "fsync": ["EIO", "ENOSPC", "EDQUOT"],
    "fdatasync": ["EIO", "ENOSPC", "EDQUOT"],
    # Starting the output's write-back early is advice: the flush before the
    # rename finds the same errors again.
    "sync_file_range": ["EIO", "ENOSPC", "ENOMEM", "EINTR", "ESPIPE"],
    "getrandom": ["EAGAIN", "EINTR", "ENOSYS"],
    "sched_getaffinity": ["EINVAL"],
    "clock_nanosleep": ["EINTR"],
    "nanosleep": ["EINTR"],
    # isatty, for the progress line: any failure is "not a terminal".
    "ioctl": ["ENOTTY", "EIO"],
}

# An open of a file without a name is failed on its own, with what such an
# open can return: EOPNOTSUPP, EISDIR and EINVAL where the file system or the
# kernel has no O_TMPFILE, which the programs meet with a named file.
TMPFILE_OPEN = "openat O_TMPFILE"
TMPFILE_ERRNOS = ["EOPNOTSUPP", "EISDIR", "EINVAL", "EACCES", "EROFS", "EINTR", "EMFILE", "ENFILE", "ENOMEM",
                  "ENOSPC", "EDQUOT"]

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

# The calls of the disk path, reported on their own with --on-disk.
DISK_CALLS = ("pwrite64", "fallocate", "ftruncate", "fstatfs", "linkat", TMPFILE_OPEN)

# On the disk path the calls of the memory path meet the same handling as
# there, swept with every errno by the run without a cap: each is failed
# with its first errno, and with EINTR where it can return that (which is
# retried). The calls of scratch storage, and the thread starts whose
# failure the disk path meets by doing the work itself, take every errno.
EVERY_ERRNO_ON_DISK = set(DISK_CALLS) | {"pread64", "clone3", "clone", "statfs"}


def errnos_of(call, on_disk):
    errnos = ERRNOS[call]
    if not on_disk or call in EVERY_ERRNO_ON_DISK:
        return errnos
    return errnos[:1] + (["EINTR"] if "EINTR" in errnos[1:] else [])


POINTS = ("first", "second", "middle", "last")
COLUMNS = POINTS + ("other", "thread")
EARLIER = b"earlier output: must survive a failed run\n"
# Each run's own $TMPDIR, inside its directory, and the trace of a learning run.
TMP = "tmp"
TRACE = "trace"

MIB = 1 << 20

# A seccomp filter stops the program only at the calls traced, which makes
# the runs much faster (main() empties it where the kernel has none).
FAST = ["--seccomp-bpf"]


def make_inputs(directory, on_disk=False):
    """The inputs, each as small as still takes the threaded paths with two
    threads: the FFT goes parallel from 2^17 records, a text file is read in
    parts of at least 512 KiB (two parts from 1 MiB), standard input in
    pieces of 32 KiB, and text is printed on several threads from about
    21,000 lines. With one thread, smaller ones that still take several
    reads and writes. On disk: 2^20 records for spektra and 2^21 values for
    pairup, 8 MiB of floats, so that the caps under which a run goes to disk
    span some MiB, and standard input is held in more than one block."""
    count = 1 << 21 if on_disk else 1 << 18
    values = [((i * 7919) % 37 - 18) / 8 for i in range(count)]

    def text(name, count, per_line):
        with open(os.path.join(directory, name), "w") as f:
            for i in range(0, count * per_line, per_line):
                f.write(" ".join(f"{v:g}" for v in values[i:i + per_line]) + "\n")

    def binary(name, floats):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(struct.pack(f"<{floats}f", *values[:floats]))

    if on_disk:
        text("spektra-disk.txt", 1 << 20, 2)
        binary("spektra-disk.bin", 2 << 20)
        text("pairup-disk.txt", 1 << 21, 1)
        binary("pairup-disk.bin", 1 << 21)
        return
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
    def __init__(self, programs, program, form, stdin, threads, size=None, variant=""):
        self.program, self.form, self.stdin, self.threads = program, form, stdin, threads
        size = size or ("large" if threads > 1 else "small")
        self.input = os.path.join("..", "..", "in", f"{program}-{size}.{'txt' if form == 'a' else 'bin'}")
        self.output = "out.txt" if form == "a" else "out.bin"
        infile = "-" if stdin else self.input
        direction = ["-1"] if program == "spektra" else []
        self.argv = [programs[program]] + direction + [form, infile, self.output]
        self.name = f"{program} {form} {'stdin' if stdin else 'file'} {threads}t" + (f", {variant}" if variant else "")
        self.infile = infile
        # The address-space cap of every run, in bytes, and strace's options
        # that every run of the case takes (a file system the case stands for).
        self.cap = None
        self.always = []  # (call, errno): failed at every use
        allocation = "error allocating memory\n" if program == "spektra" else "fatal error allocating memory\n"
        # The input is read and opened, the output opened and written; no
        # message names the input as written.
        self.messages = [f"error {verb} file {path}\n" for verb in ("reading", "opening")
                         for path in (infile, self.output)] + [f"error writing file {self.output}\n"]
        self.messages += [f"file error: {infile}\n", f"error opening binary file {infile}\n", allocation]

    def run(self, directory, strace=(), preexec=None, owner=None):
        """(status, stdout, stderr, output bytes, files left beside the output or in $TMPDIR)."""
        os.makedirs(os.path.join(directory, TMP), exist_ok=True)
        out_path = os.path.join(directory, self.output)
        with open(out_path, "wb") as f:
            f.write(EARLIER)
        os.chmod(out_path, 0o640)
        if owner is not None:
            os.chown(out_path, owner, owner)
            os.chown(os.path.join(directory, TMP), owner, owner)
        env = dict(os.environ, OMP_NUM_THREADS=str(self.threads), LC_ALL="C", TMPDIR=os.path.join(directory, TMP))
        # The cap is put on strace, from which the program inherits it:
        # prlimit execs strace in its own process, which strace does not trace.
        limit = ["prlimit", f"--as={self.cap}", "--"] if self.cap else []
        traced = list(strace)
        if strace:
            for call, errno in self.always:
                traced += ["-e", f"inject={call}:error={errno}"]
        stdin = open(os.path.join(directory, self.input), "rb") if self.stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(limit + traced + self.argv, cwd=directory, env=env, stdin=stdin,
                                  capture_output=True, timeout=120, preexec_fn=preexec)
            status, stdout, stderr = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired:
            status, stdout, stderr = "hang", b"", b""
        finally:
            if self.stdin:
                stdin.close()
        with open(out_path, "rb") as f:
            output = f.read()
        leftovers = [n for n in os.listdir(directory) if n not in (self.output, TMP, TRACE)]
        leftovers += [os.path.join(TMP, n) for n in os.listdir(os.path.join(directory, TMP))]
        return status, stdout, stderr, output, leftovers


def learn_calls(case, directory, strace, disk_path=False):
    """Per call: how many the main thread makes before main (start-up), how
    many after, and each worker thread's uses before it and in all; and for
    the opens of files without a name, the thread (main or not) and the index
    among that thread's opens of each. With `disk_path`, "before" is before
    the disk path, which starts at the count line, or where the counting
    pass first holds standard input on disk (an open of a file without a
    name, a positioned write): the uses before it are those of every run."""
    trace = os.path.join(directory, TRACE)
    case.run(directory, [strace, "-f", "-qq", "-o", trace])
    line_form = re.compile(r"^(\d+) +(?:<\.\.\. )?([a-z_0-9]+)(\(| resumed>)")
    uses = []  # (thread, call, the line), in the order they began
    with open(trace) as f:
        for line in f:
            m = line_form.match(line)
            if m and m.group(3) == "(":
                uses.append((int(m.group(1)), m.group(2), line))
    os.remove(trace)
    main_pid = uses[0][0]

    def starts_main(pid, call, line):
        # The first thing the programs' own main does.
        return pid == main_pid and call == "rt_sigaction" and "SIGPIPE" in line

    def starts_disk_path(pid, call, line):
        return (pid == main_pid and call == "write" and " found in " in line) or call == "pwrite64" or (
            call == "openat" and "O_TMPFILE" in line)

    start = next((i for i, use in enumerate(uses) if starts_main(*use)), None)
    assert start is not None, "the trace has no start of main (SIGPIPE ignored)"
    if disk_path:
        start = next((i for i, use in enumerate(uses) if i > start and starts_disk_path(*use)), len(uses))
    calls = collections.defaultdict(lambda: {"startup": 0, "main": 0, "workers": []})
    per_thread = collections.defaultdict(collections.Counter)
    before = collections.defaultdict(collections.Counter)
    tmpfile_opens = []  # (in the main thread, index among that thread's openat calls)
    for i, (pid, call, line) in enumerate(uses):
        per_thread[pid][call] += 1
        if i < start:
            before[pid][call] += 1
        if pid == main_pid:
            calls[call]["startup" if i < start else "main"] += 1
        if call == "openat" and "O_TMPFILE" in line:
            tmpfile_opens.append((pid == main_pid, per_thread[pid][call]))
    for pid, counts in per_thread.items():
        if pid != main_pid:
            for call, n in counts.items():
                calls[call]["workers"].append((before[pid][call], n))
    return calls, tmpfile_opens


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
    for before, n in counts["workers"]:
        # A worker's K-th use is failed together with the main thread's K-th:
        # only where that one comes after start-up.
        after = n - before
        for label, k in zip(POINTS, (1, 2, (after + 1) // 2, after)):
            if 1 <= k <= after and before + k > counts["startup"] and before + k not in points:
                points[before + k] = "thread " + label
    return points


def tmpfile_points(opens, startup):
    """{when: label} for the opens of files without a name."""
    points = {}
    for i, (in_main, k) in enumerate(opens):
        if in_main:
            points.setdefault(k, POINTS[i] if i < 2 else "other")
    for in_main, k in opens:
        if not in_main and k > startup:
            points.setdefault(k, "thread first")
    return points


# Faults the programs are known to have, each shown by the failures it
# matches: reported, not failed on, until no run shows it; then this table
# must lose it, so that it never hides a fault that came back.
KNOWN_FAULTS = {}


def classify(case, reference, result, call):
    """(outcome, detail): correct, clean, known (with the fault) or bad."""
    status, stdout, stderr, output, leftovers = result
    ref_stdout, ref_output = reference
    text = stdout.decode(errors="replace")
    if leftovers:
        return "bad", f"files left: {leftovers}"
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
    for fault, shows in KNOWN_FAULTS.items():
        if shows(case, call, text) and output == EARLIER:
            return "known", fault
    return "bad", "status 1 without a message of the program: " + text.strip()[-200:]


# The calls that show a run on disk: scratch storage for spektra's buffer is
# given its size ahead (fallocate, or ftruncate where that is refused); what
# pairup holds of standard input is written to scratch as it comes.
DISK_MARKS = {"spektra": ("fallocate", "ftruncate"), "pairup": ("pwrite64",)}


def probe_disk(case, directory, strace, cap):
    """'memory', 'disk' or 'failed': where the case's run under `cap` keeps
    its data, with its result."""
    case.cap = cap
    trace = os.path.join(directory, TRACE)
    marks = DISK_MARKS[case.program]
    result = case.run(directory, [strace, "-f", "-qq", *FAST, "-e", "trace=" + ",".join(marks), "-o", trace])
    with open(trace) as f:
        on_disk = any(f" {mark}(" in line for line in f for mark in marks)
    os.remove(trace)
    if result[0] != 0:
        return "failed", result
    return ("disk" if on_disk else "memory"), result


def disk_cap(case, directory, strace, reference, likely=None):
    """The cap under which the case's run goes to disk and gives the bytes
    and messages of the run without one: `likely` where it does (that of a
    case like this one), else just below the least cap under which it stays
    in memory (found by bisection to 512 KiB), so that its groups are as
    large as the disk path takes. None where no cap does."""
    def fits(cap):
        where, result = probe_disk(case, directory, strace, cap)
        return where == "disk" and result[2] == b"" and not result[4] and (result[1], result[3]) == reference

    if likely is not None and fits(likely):
        return likely
    low, high = 16 * MIB, 144 * MIB
    while probe_disk(case, directory, strace, high)[0] != "memory":
        if high >= 4 << 30:
            return None
        low, high = high, 2 * high
    while high - low > MIB // 2:
        middle = (low + high) // 2 // (MIB // 2) * (MIB // 2)
        if probe_disk(case, directory, strace, middle)[0] == "memory":
            high = middle
        else:
            low = middle
    return next((high - below * MIB for below in range(2, 10) if fits(high - below * MIB)), None)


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

    def limited_runs(case, reference, name, limits, thread_counts):
        nonlocal failures
        for limit in limits:
            for threads in thread_counts:
                directory = os.path.join(scratch, "cases", f"{name}-{limit}-{threads}")
                os.makedirs(directory)
                os.chmod(directory, 0o777)
                wanted, case.threads = case.threads, threads

                def as_limited_user(limit=limit):
                    os.setgroups([])
                    os.setgid(user)
                    os.setuid(user)
                    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))

                got = case.run(directory, preexec=as_limited_user, owner=user)
                case.threads = wanted
                same = got[0] == 0 and got[1:5] == reference[1:5]
                print(f"{case.name} under ulimit -u {limit}, OMP_NUM_THREADS={threads}: "
                      + ("correct" if same else f"BAD: status {got[0]} {(got[1] + got[2]).decode(errors='replace').strip()}"))
                failures += not same
                shutil.rmtree(directory)

    for program in ("spektra", "pairup"):
        for form in "ab":
            case = Case(own, program, form, False, 2)
            reference = case.run(os.path.join(scratch, "cases", f"{program}-{form}"))
            limited_runs(case, reference, f"{program}-{form}", (1, 2, 3), (4,))
    # On disk, under a cap that leaves the buffer too little memory: the
    # background's thread moves the data beside the team, and the threads
    # the start-up tried must leave the buffer the address space it was given.
    strace = shutil.which("strace")
    if strace is None or shutil.which("prlimit") is None:
        print("on disk: skipped, the cap is found with strace and put with prlimit (Debian's strace, util-linux)")
        return 1 if failures else 0
    # 2^24 records, under 64 MiB where it can: groups as large as that
    # budget allows, so that a stack the start-up left mapped shows.
    block = struct.pack(f"<{1 << 18}f", *(((i * 7919) % 37 - 18) / 8 for i in range(1 << 18)))
    with open(os.path.join(inputs, "spektra-limited.bin"), "wb") as f:
        for _ in range(128):
            f.write(block)
    case = Case(own, "spektra", "b", False, 2, size="limited")
    directory = os.path.join(scratch, "cases", "spektra-disk")
    free = case.run(directory)
    case.cap = disk_cap(case, directory, strace, (free[1], free[3]), 64 * MIB)
    if case.cap is None:
        print(f"{case.name}: no address-space cap sends the run to disk")
        return 1
    reference = case.run(directory)
    limited_runs(case, reference, "spektra-disk", (1, 2, 3, 4), (4, 64))
    return 1 if failures else 0


def disk_cases(programs, scratch, strace):
    """The cases that go to disk, each with its cap, and the calls of the
    disk path each surely makes today; or a message why there are none."""
    cases = []
    caps = {}
    for program in ("spektra", "pairup"):
        for form in "ab":
            # pairup streams a file through without a buffer: only what it
            # holds of standard input goes to disk.
            for stdin in ((False, True) if program == "spektra" else (True,)):
                for threads in (1, 2):
                    case = Case(programs, program, form, stdin, threads, size="disk")
                    directory = os.path.join(scratch, "calibration", case.name.replace(" ", "-"))
                    free = case.run(directory)
                    if free[0] != 0 or free[2] or free[4]:
                        return None, f"{case.name}: the run without a cap failed: {free[0]} {free[2]!r} {free[4]}"
                    cap = disk_cap(case, directory, strace, (free[1], free[3]), caps.get((program, stdin, threads)))
                    caps[(program, stdin, threads)] = cap
                    if cap is None:
                        return None, f"{case.name}: no address-space cap sends the run to disk"
                    case.cap = cap
                    # Scratch of a size given ahead is allocated (fallocate)
                    # once the file system's room is known (fstatfs); scratch
                    # in $TMPDIR, for text out or standard input held, has no name.
                    surely = {"pwrite64"}
                    if program == "spektra":
                        surely |= {"fallocate", "fstatfs"}
                    if form == "a" or stdin:
                        surely.add(TMPFILE_OPEN)
                    cases.append((case, surely, None))
                    if program == "spektra" and not stdin:
                        # A file system that cannot allocate ahead: the file
                        # gets its length by ftruncate.
                        flat = Case(programs, program, form, stdin, threads, size="disk", variant="no fallocate")
                        flat.cap = cap
                        flat.always = [("fallocate", "EOPNOTSUPP")]
                        cases.append((flat, {"ftruncate", "pwrite64"}, {"ftruncate"}))
    return cases, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("spektra")
    parser.add_argument("pairup")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", default="", help="comma-separated calls to fail (default: all)")
    parser.add_argument("--process-limit", action="store_true", help="run under ulimit -u instead")
    parser.add_argument("--on-disk", action="store_true", help="run under a cap that sends the runs to disk")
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
    if args.on_disk and shutil.which("prlimit") is None:
        print("skipped: prlimit is not installed (util-linux), which puts the cap on the runs")
        return 77
    # Where the kernel has no seccomp filter, strace says so on standard
    # error, which the runs share with the program.
    if subprocess.run([strace, "-f", "-qq", *FAST, "-o", "/dev/null", "true"], capture_output=True).stderr:
        FAST.clear()
    fast = FAST
    started = time.monotonic()
    only = set(filter(None, args.only.split(",")))
    scratch = tempfile.mkdtemp(prefix="fault-injection-")
    try:
        inputs = os.path.join(scratch, "in")
        os.makedirs(inputs)
        make_inputs(inputs, args.on_disk)
        if args.on_disk:
            cases, why = disk_cases(programs, scratch, strace)
            if cases is None:
                print(why)
                return 1
        else:
            cases = [(Case(programs, p, f, s, t), set(), None) for p in ("spektra", "pairup") for f in "ab"
                     for s in (False, True) for t in (1, 2)]
        print(f"cases ready in {time.monotonic() - started:.0f} s"
              + "".join(f"\n  {case.name}: under a cap of {case.cap / MIB:.2f} MiB" for case, _, _ in cases if case.cap))
        runs = []  # (case, reference, call, syscall, errno, when, label)
        unknown = set()
        missing = []  # (case, call): a call the disk path surely makes, not made
        not_reached = collections.defaultdict(list)  # call: the cases that do not make it
        for i, (case, surely, failed_calls) in enumerate(cases):
            directory = os.path.join(scratch, "cases", str(i))
            plain = [strace, "-f", "-qq", *fast, "-o", "/dev/null"] if case.always else ()
            status, stdout, stderr, output, leftovers = case.run(directory, plain)
            if status != 0 or stderr or leftovers:
                print(f"{case.name}: the run without a fault failed: {status} {stderr!r} {leftovers}")
                return 1
            reference = (stdout, output)
            calls, tmpfile_opens = learn_calls(case, directory, strace, args.on_disk)
            if args.on_disk:
                made = {c for c in DISK_CALLS if c in calls} | ({TMPFILE_OPEN} if tmpfile_opens else set())
                for call in DISK_CALLS:
                    if call in made or (failed_calls and call not in failed_calls):
                        continue
                    if call in surely:
                        missing.append(f"{case.name}: the disk path made no {call}")
                    else:
                        not_reached[call].append(case.name)
            tmpfile_whens = tmpfile_points(tmpfile_opens, calls["openat"]["startup"])
            for call, counts in sorted(calls.items()):
                if call in NOT_FAILED or (only and call not in only) or (failed_calls and call not in failed_calls):
                    continue
                if call not in ERRNOS:
                    if counts["main"] or counts["workers"]:
                        unknown.add(call)
                    continue
                for when, label in sorted(points_of(counts).items()):
                    if call == "openat" and when in tmpfile_whens:
                        continue
                    for errno in errnos_of(call, args.on_disk):
                        runs.append((case, reference, call, call, errno, when, label))
            if (not only or TMPFILE_OPEN in only) and (not failed_calls or TMPFILE_OPEN in failed_calls):
                for when, label in sorted(tmpfile_whens.items()):
                    for errno in TMPFILE_ERRNOS:
                        runs.append((case, reference, TMPFILE_OPEN, "openat", errno, when, label))
        if unknown:
            print("calls with no errnos to inject (add them to ERRNOS or NOT_FAILED):", ", ".join(sorted(unknown)))
            return 1

        def one(index_run):
            index, (case, reference, call, syscall, errno, when, label) = index_run
            directory = os.path.join(scratch, "runs", str(index))
            traced = ",".join([syscall] + [call for call, _ in case.always])
            command = [strace, "-f", "-qq", *fast, "-o", "/dev/null", "-e", f"trace={traced}",
                       "-e", f"inject={syscall}:error={errno}:when={when}"]
            result = case.run(directory, command)
            outcome = classify(case, reference, result, syscall)
            # An interrupted call of the disk path is made again: the run
            # completes as it does without the signal.
            if args.on_disk and call in DISK_CALLS and errno == "EINTR" and outcome[0] != "correct":
                outcome = ("bad", "EINTR not retried: " + outcome[1])
            shutil.rmtree(directory, ignore_errors=True)
            status, stdout, _, output, leftovers = result
            # Not the outputs: thousands of them would not fit in memory.
            last = stdout.decode(errors="replace").rstrip("\n").rpartition("\n")[2]
            return outcome, (status, output == EARLIER, leftovers, last)

        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(one, enumerate(runs)))
        outcomes = [outcome for outcome, _ in results]

        table = collections.defaultdict(collections.Counter)
        bad = []
        known = collections.Counter()
        for (case, _, call, _, errno, when, label), (outcome, detail) in zip(runs, outcomes):
            column = label if label in COLUMNS else "thread"
            table[(call, errno)][(column, "clean" if outcome == "known" else outcome)] += 1
            if outcome == "bad":
                bad.append(f"{case.name}: {call} {errno} when={when} ({label}): {detail}")
            if outcome == "known":
                known[detail] += 1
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
        if args.on_disk:
            print_disk_table(runs, results)
            for call, names in sorted(not_reached.items()):
                print(f"not reached: {call}, by {len(names)} of the {len(cases)} cases ({'; '.join(names)})")
        totals = collections.Counter(o for o, _ in outcomes)
        print(f"{len(runs)} runs: {totals['correct']} correct, {totals['clean']} clean, {totals['known']} known,"
              f" {totals['bad']} bad in {time.monotonic() - started:.0f} s")
        print("not failed: " + "; ".join(f"{c} ({why})" for c, why in NOT_FAILED.items()))
        for fault in KNOWN_FAULTS:
            if known[fault]:
                print(f"KNOWN in {known[fault]} runs: {fault}")
        # The disk path's full sweep is where the known faults show.
        stale = [fault for fault in KNOWN_FAULTS if not known[fault]] if args.on_disk and not only else []
        for fault in stale:
            print(f"BAD known fault seen in no run, to be taken out of KNOWN_FAULTS: {fault}")
        for line in missing + bad:
            print("BAD " + line)
        return 1 if bad or missing or stale else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def print_disk_table(runs, results):
    """Per call of the disk path, errno, program and form: the statuses, the
    messages, whether the earlier output was kept by every failed run, and
    the files left."""
    rows = collections.defaultdict(lambda: {"runs": 0, "status": set(), "messages": set(), "kept": True,
                                            "left": set()})
    for (case, _, call, _, errno, _, _), ((outcome, detail), result) in zip(runs, results):
        if call not in DISK_CALLS:
            continue
        status, kept, leftovers, last = result
        row = rows[(call, errno, case.program, case.form)]
        row["runs"] += 1
        row["status"].add(str(status))
        if outcome != "correct":
            row["messages"].add({"clean": detail, "known": f"{last} (KNOWN)"}.get(outcome, "BAD: " + detail))
            row["kept"] &= kept
        row["left"].update(leftovers)
    print()
    print(f"{'call':<18}{'errno':<12}{'program':<9}{'form':<5}{'runs':>5}  {'status':<7}{'kept':<6}{'left':<6}message")
    for (call, errno, program, form), row in sorted(rows.items()):
        messages = "; ".join(sorted(row["messages"])) or "- (every run correct)"
        print(f"{call:<18}{errno:<12}{program:<9}{form:<5}{row['runs']:>5}  {','.join(sorted(row['status'])):<7}"
              f"{'yes' if row['kept'] else 'NO':<6}{', '.join(sorted(row['left'])) or 'none':<6}{messages}")
    print("(status: of the runs; kept: the earlier output as it was after every failed run;"
          " left: files beside the output or in $TMPDIR)")


if __name__ == "__main__":
    sys.exit(main())
