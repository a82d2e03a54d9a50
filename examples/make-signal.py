#!/usr/bin/env python3
"""Writes the example signal: 64 samples of two tones plus a little noise.

    python3 examples/make-signal.py [DIR]

writes DIR/wave.txt, the real samples one per line (input for pairup), and
DIR/signal.txt, the same samples as a complex sample file with zero
imaginary parts (what pairup makes of wave.txt). DIR defaults to the
directory of this script. The noise is seeded, so the files come out the
same on every run.
"""
import math
import os
import random
import sys

N = 64            # a power of two, as spektra needs
TONES = ((0.8, 4, math.cos), (0.3, 11, math.sin))  # amplitude, bin, shape
NOISE = 0.02      # peak of the uniform noise


def samples():
    random.seed(1)
    for n in range(N):
        tones = sum(a * shape(2 * math.pi * k * n / N) for a, k, shape in TONES)
        yield tones + NOISE * random.uniform(-1, 1)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    values = ["%f" % value for value in samples()]
    with open(os.path.join(folder, "wave.txt"), "w", newline="\n") as wave:
        wave.writelines(v + "\n" for v in values)
    with open(os.path.join(folder, "signal.txt"), "w", newline="\n") as signal:
        signal.writelines(v + " 0.000000\n" for v in values)


if __name__ == "__main__":
    main()
