# Ordinary kriging solved with numpy, for the kriging tests: reads a JSON file
# of cases, each a place (x, y), a longitude factor c, a variogram and the
# samples, and writes one line "prediction variance" per case. Each case uses
# its k nearest samples (by a full sort of the distances) and solves the
# (k + 1) x (k + 1) system of the variogram values with numpy.linalg.solve.
import json
import math
import sys

import numpy


def gamma(case, d):
    if not (d > 0) or not math.isfinite(d):
        return 0.0
    h = max(case["nugget"], 0.0)
    p = max(case["sill"] - h, 0.0)
    r = max(case["range"], 1e-9)
    b = d / r
    model = case["model"]
    if model == "spherical":
        return h + p if d >= r else h + p * (1.5 * b - 0.5 * b ** 3)
    if model == "exponential":
        return h + p * (1.0 - math.exp(-3.0 * b))
    return h + p * (1.0 - math.exp(-3.0 * b * b))


def solve(case):
    x, y, c = case["x"], case["y"], case["c"]
    samples = case["samples"]
    dist = [math.hypot((sx - x) * c, sy - y) for sx, sy, _ in samples]
    nearest = sorted(range(len(samples)), key=lambda i: dist[i])[: case["k"]]
    m = len(nearest)
    a = numpy.zeros((m + 1, m + 1))
    b = numpy.zeros(m + 1)
    for j, sj in enumerate(nearest):
        for k, sk in enumerate(nearest):
            dx = (samples[sj][0] - samples[sk][0]) * c
            dy = samples[sj][1] - samples[sk][1]
            a[j, k] = gamma(case, math.hypot(dx, dy))
        a[j, m] = a[m, j] = 1.0
        b[j] = gamma(case, dist[sj])
    b[m] = 1.0
    w = numpy.linalg.solve(a, b)
    prediction = sum(w[j] * samples[s][2] for j, s in enumerate(nearest))
    variance = w[m] + sum(w[j] * b[j] for j in range(m))
    return prediction, variance


with open(sys.argv[1]) as f:
    cases = json.load(f)
for case in cases:
    p, v = solve(case)
    print(repr(float(p)), repr(float(v)))
