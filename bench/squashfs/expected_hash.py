#!/usr/bin/env python3
"""Prints the squashfs-read digest of a directory tree: for each regular file in byte order of
its path inside the tree (absolute, from /), the path, a NUL byte and the contents."""
import hashlib
import os
import sys

root = sys.argv[1]
paths = []
for d, _, files in os.walk(root):
    for name in files:
        full = os.path.join(d, name)
        if os.path.isfile(full) and not os.path.islink(full):
            paths.append(("/" + os.path.relpath(full, root)).encode())
h = hashlib.sha256()
for p in sorted(paths):
    h.update(p + b"\0")
    with open(os.path.join(root.encode(), p[1:]), "rb") as f:
        h.update(f.read())
print("sha256 " + h.hexdigest())
