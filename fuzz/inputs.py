#!/usr/bin/env python3
"""Inputs of the fuzz targets: write the seed corpus, or show what an input
(a crash file, say) holds.

    inputs.py seeds OUTDIR           one directory per target: OUTDIR/loglik, ...
    inputs.py show TARGET FILE...    TARGET: loglik, penalty or scalar

An input is laid out as the comment at the top of fuzz_TARGET.cpp says: raw
little-endian doubles and int32 counts. The seeds are the extremes of every
input: NaN, +-inf, +-0, subnormals, the largest doubles, the thresholds where
exp overflows and underflows, d at 1 and just above it and where the two-mode
exponential overflows, r at 0, 1e-5, 2000 and just above, and n at 0,
negative, and larger than the sample present.
"""
import math
import os
import struct
import sys

NAN = float("nan")
INF = float("inf")
DBL_MAX = sys.float_info.max
DBL_MIN = sys.float_info.min
SUBNORMAL_MIN = 5e-324
SUBNORMAL_MAX = DBL_MIN - SUBNORMAL_MIN
INT_MIN, INT_MAX = -2**31, 2**31 - 1


def up(v):
    return math.nextafter(v, INF)


def down(v):
    return math.nextafter(v, -INF)


EXP_MAX_ARG = 709.782712893384       # largest t with exp(t) finite
EXP_SUBNORMAL_ARG = -745.1332191019411  # exp gives the smallest subnormal
EXP_NORMAL_ARG = -708.3964185322641  # exp near DBL_MIN
D_OVERFLOW = 18.851835684277173      # largest d with a finite two-mode exponential

SPECIALS = [NAN, INF, -INF, 0.0, -0.0, SUBNORMAL_MIN, -SUBNORMAL_MIN, SUBNORMAL_MAX,
            DBL_MIN, DBL_MAX, -DBL_MAX, 1.0, -1.0, 0.5]
EXP_EDGES = [EXP_MAX_ARG, up(EXP_MAX_ARG), -EXP_MAX_ARG, EXP_SUBNORMAL_ARG,
             down(EXP_SUBNORMAL_ARG), -745.14, EXP_NORMAL_ARG, 800.0, -800.0]
D_EDGES = [1.0, up(1.0), down(1.0), 1.000001, 2.0, D_OVERFLOW, up(D_OVERFLOW), 1e8, 1e160, 1e200]
R_EDGES = [0.0, 1e-5, 1e-10, 1e-300, 1.0, 2000.0, up(2000.0), down(2000.0), -2000.0,
           down(-2000.0), -1e-5, 1e6]
ALPHA_EDGES = [0.1, 0.25, 0.75, 1e-17, -1e-17, up(1.0), down(0.0), 1e300]


def doubles(*values):
    return struct.pack("<%dd" % len(values), *values)


def loglik_seed(theta, n, sample):
    theta = list(theta) + [0.0] * (5 - len(theta))
    return doubles(*theta) + struct.pack("<i", n) + doubles(*sample)


def penalty_seed(sigma, a_n, n, sample):
    return doubles(sigma, a_n) + struct.pack("<i", n) + doubles(*sample)


def scalar_seeds():
    for v in SPECIALS + EXP_EDGES + D_EDGES + R_EDGES + ALPHA_EDGES:
        for neg in (False, True):
            v0 = -v if neg else v
            yield doubles(v0, 1.5, 0.7)
    # pol_func: x = 0, a = 1, negative x, and extreme b and a
    for b, a in ((2.0, 1.0), (1e200, 1e200), (-3.0, 0.5), (DBL_MAX, 2.0), (INF, 0.0), (1.0, NAN)):
        for x in (0.0, -0.0, -2.0, 0.4, 1e100):
            yield doubles(x, b, a)


def loglik_seeds():
    small = [-1.0, 0.5, 2.0]
    yield loglik_seed((0, 0, 0, 0, 0), 1, [0.0])
    for t in SPECIALS + EXP_EDGES:
        yield loglik_seed((t, 0.0, 3.0, 0.0, 0.3), 3, small)
    for ls in SPECIALS + EXP_EDGES:
        yield loglik_seed((0.2, -1.0, 2.0, ls, 0.0), 3, small)
        yield loglik_seed((0.2, -1.0, 2.0, 0.0, ls), 3, small)
    for d in D_EDGES + [INF]:
        for t in (0.0, EXP_MAX_ARG, up(EXP_MAX_ARG), -800.0):
            yield loglik_seed((t, -d, d, 0.0, 0.0), 3, small)
    for mu in SPECIALS:
        yield loglik_seed((0.0, mu, 1.0, 0.0, 0.0), 3, small)
    for n in (0, -1, -7, INT_MIN, INT_MAX, 2):
        yield loglik_seed((0.4, 1.0, 2.0, 0.1, -0.1), n, small + [7.0])
    for x in SPECIALS + [1e300, -1e300, 40.0]:
        yield loglik_seed((0.1, 0.0, 1.0, 0.0, -0.5), 3, [0.3, x, -0.2])
    # a bimodal sample of 64, well inside the ranges
    sample = [(-2.0 if i % 3 else 2.5) + 0.37 * math.sin(i) for i in range(64)]
    yield loglik_seed((0.3, -2.0, 2.5, math.log(0.4), math.log(0.5)), 64, sample)


def penalty_seeds():
    s1 = [-1.0, 1.0]  # variance 1
    yield penalty_seed(1.0, 1.0, 2, s1)
    for sigma in SPECIALS + [-2.0, 1e-160, 1e160, 1e-200, 1e200]:
        yield penalty_seed(sigma, 0.5, 2, s1)
    for a_n in SPECIALS:
        yield penalty_seed(1.3, a_n, 2, s1)
    for n in (0, -1, INT_MIN, INT_MAX, 1):
        yield penalty_seed(1.0, 1.0, n, s1 + [4.0])
    for sample in ([3.0], [2.0, 2.0, 2.0], [DBL_MAX, DBL_MAX], [1e300, -1e300], [1e200, 1e200 * (1 + 2**-52)],
                   [SUBNORMAL_MIN, 2 * SUBNORMAL_MIN], [1.0, NAN], [INF, 1.0], [-INF, INF], [1e16, 1e16 + 2.0]):
        yield penalty_seed(1.0, 1.0, len(sample), sample)
    yield penalty_seed(0.9, 2.0, 50, [math.cos(i) * (1 + i % 5) for i in range(50)])


def pad(data, size):
    return data + bytes(max(0, size - len(data)))


def show(target, data):
    """The values a target reads from `data`, as it reads them."""
    def d(v):
        return "%r (%s)" % (v, v.hex())
    lines = []
    if target == "scalar":
        v = struct.unpack("<3d", pad(data, 24)[:24])
        lines.append("d = r = alpha = x = %s" % d(v[0]))
        lines.append("b = %s" % d(v[1]))
        lines.append("a = %s" % d(v[2]))
        return lines
    head = 44 if target == "loglik" else 20
    data = pad(data, head)
    if target == "loglik":
        theta = struct.unpack("<5d", data[:40])
        lines += ["theta[%d] = %s" % (i, d(t)) for i, t in enumerate(theta)]
    else:
        sigma, a_n = struct.unpack("<2d", data[:16])
        lines += ["sigma = %s" % d(sigma), "a_n = %s" % d(a_n)]
    (n_raw,) = struct.unpack("<i", data[head - 4:head])
    present = (len(data) - head) // 8
    n = present if n_raw > present else n_raw
    lines.append("n = %d (in the input: %d; sample doubles present: %d)" % (n, n_raw, present))
    sample = struct.unpack("<%dd" % max(n, 0), data[head:head + 8 * max(n, 0)])
    lines += ["x[%d] = %s" % (i, d(x)) for i, x in enumerate(sample)]
    return lines


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "seeds":
        out = args[1]
        for target, seeds in (("loglik", loglik_seeds()), ("penalty", penalty_seeds()),
                              ("scalar", scalar_seeds())):
            folder = os.path.join(out, target)
            os.makedirs(folder, exist_ok=True)
            count = 0
            for i, seed in enumerate(seeds):
                with open(os.path.join(folder, "seed-%03d" % i), "wb") as f:
                    f.write(seed)
                count += 1
            print("%s: %d seeds in %s" % (target, count, folder))
    elif len(args) >= 3 and args[0] == "show" and args[1] in ("loglik", "penalty", "scalar"):
        for path in args[2:]:
            with open(path, "rb") as f:
                data = f.read()
            print("%s (%d bytes):" % (path, len(data)))
            for line in show(args[1], data):
                print("  " + line)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
