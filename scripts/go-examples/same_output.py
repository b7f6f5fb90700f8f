#!/usr/bin/env python3
"""Exits 0 when an example's output (DIR/out) matches its comment (DIR/want) as `go test` compares
them: surrounding white space ignored, and for unordered output (DIR/unordered exists) the lines
compared as sorted lists."""
import os
import sys

d = sys.argv[1]


def read(name):
    with open(os.path.join(d, name), errors="replace") as f:
        return f.read().replace("\r\n", "\n").strip()


got, want = read("out"), read("want")
if os.path.exists(os.path.join(d, "unordered")):
    got, want = sorted(got.split("\n")), sorted(want.split("\n"))
sys.exit(0 if got == want else 1)
