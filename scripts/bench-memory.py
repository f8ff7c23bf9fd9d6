#!/usr/bin/env python3
"""bench-memory.py - the peak memory of ZundleFile writing and reading a large
input, each mode in a process of its own (its ru_maxrss), with the time.

    scripts/bench-memory.py [--mib N] [--threads T] [--python PY]

PY is a Python with the zundle2 module installed (scripts/python_tests.sh
leaves one in build-python/venv, the default). The input is N MiB (default
256) of a fixed pseudo-random text-like mix, made in pieces and never held
whole; the compressed file goes to a temporary folder. Modes:

    write-held     no member size: the input held (16 MiB in memory, the rest
                   in a temporary file), coded when the file is closed
    write-members  member_size=16 MiB: each member written once it is full
    read           the file of write-held, read back in 1 MiB pieces

The model alone is about 124 MiB, so with T threads the members mode holds
about T models; T=1 (the default) shows the bound of one.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

CHILD = r'''
import hashlib, random, resource, sys, time, zundle2
mode, path, mib, threads = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
piece = 1 << 20
words = [bytes(random.Random(i).choices(b"abcdefghij klmnop\n", k=random.Random(i).randint(2, 9)))
         for i in range(4096)]
def pieces():
    r = random.Random(7)
    for _ in range(mib):
        yield b" ".join(r.choices(words, k=piece // 4))[:piece].ljust(piece, b".")
start = time.time()
digest = hashlib.sha256()
if mode == "read":
    with zundle2.open(path, "rb", threads=threads) as z:
        while True:
            block = z.read(piece)
            if not block:
                break
            digest.update(block)
else:
    size = (16 << 20) if mode == "write-members" else None
    with zundle2.open(path, "wb", member_size=size, threads=threads) as z:
        for block in pieces():
            digest.update(block)
            z.write(block)
elapsed = time.time() - start
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024, round(elapsed, 1),
      digest.hexdigest()[:16])
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--threads", type=int, default=1)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--python", default=os.path.join(root, "build-python/venv/bin/python"))
    args = parser.parse_args()
    print("%-14s %8s %12s %8s  %s" % ("mode", "input", "max RSS", "seconds", "sha256 of data"))
    with tempfile.TemporaryDirectory() as folder:
        held = os.path.join(folder, "held.zun2")
        members = os.path.join(folder, "members.zun2")
        digests = set()
        for mode, path in (("write-held", held), ("write-members", members), ("read", held)):
            out = subprocess.run([args.python, "-c", CHILD, mode, path, str(args.mib),
                                  str(args.threads)], check=True, capture_output=True,
                                 text=True, cwd=folder).stdout.split()
            rss, seconds, digest = int(out[0]), out[1], out[2]
            digests.add(digest)
            print("%-14s %4d MiB %8d MiB %8s  %s" % (mode, args.mib, rss, seconds, digest))
        if len(digests) != 1:
            sys.exit("the data read back differs from the data written")


if __name__ == "__main__":
    main()
