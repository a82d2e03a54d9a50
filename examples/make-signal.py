#!/usr/bin/env python3
"""Writes the example signal: two tones plus a little noise, 64 samples,
as a complex sample file in text form (imaginary parts zero)."""
import math
import random
import sys

N = 64
random.seed(1)
out = open(sys.argv[1], "w", newline="\n") if len(sys.argv) > 1 else sys.stdout
for n in range(N):
    value = (0.8 * math.cos(2 * math.pi * 4 * n / N)
             + 0.3 * math.sin(2 * math.pi * 11 * n / N)
             + 0.02 * random.uniform(-1, 1))
    out.write("%f %f\n" % (value, 0.0))
