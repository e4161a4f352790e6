# k-means and nearest-mean pixel classification written with numpy, for the
# classification tests. Reads a JSON case naming a raw file of little-endian
# 32-bit float bands (one after another, width x height samples each), the
# no-data value, and either a class count and a pass count (k-means) or the
# class means and values (nearest mean). Writes one line per pixel: its class
# number or value, or "none" for a pixel without a valid sample in every band.
#
# k-means: pixels 0, step, 2 step, ... (step = max(n // 20000, 1)) with valid
# samples form the sample; the initial centroids are the middles of k equal
# slices of the sample stably sorted by the first band; each pass assigns
# every sampled pixel to its nearest centroid (squared Euclidean distance,
# the lowest index on ties) and moves each centroid that got members to
# their mean (summed in sample order); the clusters are then numbered from 1
# by their centroid's first component (stably) and every valid pixel takes
# the number of its nearest centroid.
import json
import sys

import numpy


def squared_distances(points, centres):
    # Summed band by band, in band order.
    d = numpy.zeros((points.shape[0], centres.shape[0]))
    for j in range(centres.shape[1]):
        d += (points[:, j : j + 1] - centres[None, :, j]) ** 2
    return d


def main():
    with open(sys.argv[1]) as f:
        case = json.load(f)
    width, height, bands = case["width"], case["height"], case["bands"]
    n = width * height
    raw = numpy.fromfile(case["samples"], dtype="<f4").reshape(bands, n)
    valid = numpy.all(numpy.isfinite(raw), axis=0)
    if case.get("nodata") is not None:
        valid &= numpy.all(raw != numpy.float32(case["nodata"]), axis=0)
    x = raw.T.astype(numpy.float64)
    labels = numpy.zeros(n)

    if "means" in case:
        means = numpy.array(case["means"], dtype=numpy.float64)
        values = numpy.array(case["values"], dtype=numpy.float32)
        nearest = numpy.argmin(squared_distances(x[valid], means), axis=1)
        labels[valid] = values[nearest]
    else:
        k = min(max(case["k"], 2), 50)
        passes = case["iterations"]
        passes = 1 if passes == 0 else min(passes, 50)
        step = max(n // 20000, 1)
        candidates = numpy.arange(0, n, step)
        sample = x[candidates[valid[candidates]]]
        count = sample.shape[0]
        if count < k:
            print("too few")
            return
        order = numpy.argsort(sample[:, 0], kind="stable")
        centres = numpy.array([sample[order[count * (2 * a + 1) // (2 * k)]] for a in range(k)])
        for _ in range(passes):
            member = numpy.argmin(squared_distances(sample, centres), axis=1)
            for c in range(k):
                members = sample[member == c]
                if members.shape[0] > 0:
                    centres[c] = numpy.cumsum(members, axis=0)[-1] / members.shape[0]
        relabel = numpy.zeros(k, dtype=numpy.int64)
        relabel[numpy.argsort(centres[:, 0], kind="stable")] = numpy.arange(k)
        nearest = numpy.argmin(squared_distances(x[valid], centres), axis=1)
        labels[valid] = relabel[nearest] + 1

    out = []
    for i in range(n):
        out.append(repr(float(labels[i])) if valid[i] else "none")
    sys.stdout.write("\n".join(out) + "\n")


main()
