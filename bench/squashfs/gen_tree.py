#!/usr/bin/env python3
"""Writes a deterministic tree of about TOTAL_MB megabytes of mixed content to DIR.

Many small files (source-like text), medium files (text with binary runs), a few large files
(logs, random data, sparse-ish zero runs) in a few levels of directories.
"""
import os
import random
import sys

out, total_mb = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 200
rng = random.Random(42)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4000)]


def text(n):
    parts, size = [], 0
    while size < n:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + b"\n"
        parts.append(line)
        size += len(line)
    return b"".join(parts)[:n]


def mixed(n):
    parts, size = [], 0
    while size < n:
        k = rng.randint(1000, 60000)
        kind = rng.random()
        if kind < 0.55:
            parts.append(text(k))
        elif kind < 0.85:
            parts.append(os.urandom(k))
        else:
            parts.append(b"\0" * k)
        size += k
    return b"".join(parts)[:n]


budget = total_mb << 20
written = 0
n = 0
os.makedirs(out, exist_ok=True)
while written < budget:
    r = rng.random()
    if r < 0.80:
        size = rng.randint(0, 16 << 10)
        data = text(size)
    elif r < 0.985:
        size = rng.randint(16 << 10, 1 << 20)
        data = mixed(size)
    else:
        size = rng.randint(4 << 20, 16 << 20)
        data = mixed(size)
    d = os.path.join(out, "d%02d" % (n % 23), "s%02d" % (n % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file-%05d.dat" % n), "wb") as f:
        f.write(data)
    written += len(data)
    n += 1
print("%d files, %d bytes" % (n, written))
