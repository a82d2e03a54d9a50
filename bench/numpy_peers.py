"""The numpy side of the benchmark: the whole-run peers and the engine timing.

    numpy_peers.py spektra-text IN OUT     loadtxt, fft / N, savetxt "%f %f"
    numpy_peers.py spektra-binary IN OUT   fromfile <c8, fft / N, tofile
    numpy_peers.py pairup-text IN OUT      loadtxt, savetxt (v, 0) with "%f %f"
    numpy_peers.py pairup-binary IN OUT    fromfile <f4, interleave zeros, tofile
    numpy_peers.py engine N...             median seconds of np.fft.fft per size, as JSON
    numpy_peers.py make-data DIR N...      the input files of the whole-run benchmark
    numpy_peers.py make-big-data DIR       the input files of the runs beyond memory
    numpy_peers.py make-binary DIR N...    binary complex inputs only, for the runs against a copy

Each peer is what a numpy user would write for the same job, nothing slower.
"""
import json
import os
import sys
import time

import numpy as np


def spektra_text(src, dst):
    d = np.loadtxt(src, dtype=np.float32, ndmin=2)
    z = d[:, 0] + 1j * d[:, 1]
    y = np.fft.fft(z) / len(z)
    np.savetxt(dst, np.column_stack((y.real, y.imag)), fmt="%f %f")


def spektra_binary(src, dst):
    z = np.fromfile(src, dtype="<c8")
    y = np.fft.fft(z) / len(z)
    y.astype("<c8").tofile(dst)


def pairup_text(src, dst):
    x = np.loadtxt(src, dtype=np.float32, ndmin=1)
    np.savetxt(dst, np.column_stack((x, np.zeros_like(x))), fmt="%f %f")


def pairup_binary(src, dst):
    x = np.fromfile(src, dtype="<f4")
    z = np.zeros(2 * len(x), dtype="<f4")
    z[0::2] = x
    z.tofile(dst)


def engine(sizes):
    rng = np.random.default_rng(1)
    result = {}
    for n in sizes:
        x = (rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)).astype(np.complex64)
        start = time.perf_counter()
        np.fft.fft(x)
        once = time.perf_counter() - start
        calls = max(1, int(0.05 / max(once, 1e-9)))
        samples = []
        for _ in range(5 if once < 0.5 else 3):
            start = time.perf_counter()
            for _ in range(calls):
                np.fft.fft(x)
            samples.append((time.perf_counter() - start) / calls)
        result[n] = float(np.median(samples))
    json.dump(result, sys.stdout)


def make_data(folder, sizes):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(2)
    open(os.path.join(folder, "empty"), "wb").close()
    for n in sizes:
        complex_text = os.path.join(folder, f"complex-{n}.txt")
        if os.path.exists(complex_text):
            continue
        z = rng.standard_normal((n, 2)).astype(np.float32)
        z.tofile(os.path.join(folder, f"complex-{n}.bin"))
        z[:, 0].tofile(os.path.join(folder, f"real-{n}.bin"))
        np.savetxt(os.path.join(folder, f"real-{n}.txt"), z[:, 0], fmt="%f")
        np.savetxt(complex_text + ".part", z, fmt="%f %f")
        os.replace(complex_text + ".part", complex_text)


def make_binary(folder, sizes):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(4)
    for n in sizes:
        path = os.path.join(folder, f"complex-{n}.bin")
        if os.path.exists(path):
            continue
        with open(path + ".part", "wb") as f:
            for _ in range(max(1, n >> 22)):
                rng.standard_normal((min(n, 1 << 22), 2)).astype(np.float32).tofile(f)
        os.replace(path + ".part", path)


def make_big_data(folder):
    """The inputs of the runs beyond memory: 2^27 records in binary (1 GiB),
    2^24 as text, 2^28 values in binary (1 GiB) and about 1 GiB of values as
    text (the text of 2^24 values, repeated)."""
    make_data(folder, [1 << 24])
    rng = np.random.default_rng(3)
    for name, count, width in ((f"complex-{1 << 27}.bin", 1 << 27, 2), (f"real-{1 << 28}.bin", 1 << 28, 1)):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            continue
        with open(path + ".part", "wb") as f:
            for _ in range(count >> 24):
                rng.standard_normal((1 << 24, width)).astype(np.float32).tofile(f)
        os.replace(path + ".part", path)
    text = os.path.join(folder, "real-1GiB.txt")
    if not os.path.exists(text):
        piece = open(os.path.join(folder, f"real-{1 << 24}.txt"), "rb").read()
        with open(text + ".part", "wb") as f:
            for _ in range(-(-(1 << 30) // len(piece))):
                f.write(piece)
        os.replace(text + ".part", text)


def main(argv):
    peers = {"spektra-text": spektra_text, "spektra-binary": spektra_binary,
             "pairup-text": pairup_text, "pairup-binary": pairup_binary}
    if argv[1] in peers:
        peers[argv[1]](argv[2], argv[3])
    elif argv[1] == "engine":
        engine([int(n) for n in argv[2:]])
    elif argv[1] == "make-data":
        make_data(argv[2], [int(n) for n in argv[3:]])
    elif argv[1] == "make-binary":
        make_binary(argv[2], [int(n) for n in argv[3:]])
    elif argv[1] == "make-big-data":
        make_big_data(argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
