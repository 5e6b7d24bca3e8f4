"""What the site IOC's stage of scripts/test-ioc reads and computes with numpy and h5py (run
with Debian's /usr/bin/python3). Each command prints lines the runner compares, fields separated
by tabs:

  hdf5 FILE              the frames of an HDF5 file of ADCore's writer:
                           shape  FRAMES  HEIGHT  WIDTH  DTYPE
                           frame  N  PIXEL...          (N from 1, the pixels row by row)
                           attribute  NAME  VALUE...   (each of /entry/instrument/NDAttributes)
  stats WIDTH X Y W H    the statistics of the window X, Y, W x H of a frame WIDTH pixels wide,
                         read from stdin as caget -t prints an array (the count first), as
                         ADCore's statistics plug-in computes them: Name_RBV  VALUE lines
  ntndarray PV           the NTNDArray PV as pvget -v prints it, from stdin:
                           type  ID
                           dimension  SIZE...
                           uniqueId  N
                           timeStamp  SECONDS  NANOSECONDS   (and dataTimeStamp)
                           values  COUNT
  memcpy BYTES           the seconds one copy of BYTES takes between buffers that are not in
                         the cache (the fastest of a few rounds)
"""

import re
import sys
import time

import numpy


def hdf5(path):
    import h5py

    with h5py.File(path, "r") as file:
        data = file["/entry/data/data"][()]
        print("shape", *data.shape, data.dtype, sep="\t")
        for index, frame in enumerate(data, start=1):
            print("frame", index, *frame.ravel().tolist(), sep="\t")
        for name, dataset in file["/entry/instrument/NDAttributes"].items():
            if not isinstance(dataset, h5py.Dataset):
                continue
            values = numpy.atleast_1d(dataset[()])
            printed = [v.decode() if isinstance(v, bytes) else repr(v.item()) for v in values]
            print("attribute", name, *printed, sep="\t")


def stats(width, x, y, w, h):
    values = numpy.array(sys.stdin.read().split()[1:], dtype=numpy.int64)
    window = values.reshape(-1, width)[y : y + h, x : x + w]
    # Sums of integers as ADCore's doubles hold them exactly; its mean and sigma from them.
    count = window.size
    total = int(window.sum())
    squares = int((window * window).sum())
    mean = total / count
    sigma = (squares / count - mean * mean) ** 0.5
    low = int(window.argmin())
    high = int(window.argmax())
    for name, value in [
        ("MinValue_RBV", window.min()),
        ("MaxValue_RBV", window.max()),
        ("MeanValue_RBV", mean),
        ("Sigma_RBV", sigma),
        ("Total_RBV", total),
        ("MinX_RBV", low % w),
        ("MinY_RBV", low // w),
        ("MaxX_RBV", high % w),
        ("MaxY_RBV", high // w),
    ]:
        print(name, repr(float(value)), sep="\t")


def ntndarray(name):
    text = sys.stdin.read()
    text = text[text.index(name + " ") :]
    print("type", text.split("\n", 1)[0].split()[1], sep="\t")
    print("dimension", *re.findall(r"^ {12}int size (\d+)$", text, re.M), sep="\t")
    print("uniqueId", re.search(r"^ {4}int uniqueId (\d+)$", text, re.M).group(1), sep="\t")
    for name in ("timeStamp", "dataTimeStamp"):
        stamp = re.search(
            r"^ {4}time_t " + name + r" .*\n {8}long secondsPastEpoch (\d+)\n {8}int nanoseconds (\d+)",
            text,
            re.M,
        )
        print(name, stamp.group(1), stamp.group(2), sep="\t")
    values = re.search(r"^ {8}\w+\[\] +\[([^\]]*)\]", text, re.M).group(1)
    print("values", values.count(",") + 1 if values else 0, sep="\t")


def memcpy(size):
    pairs = [(numpy.ones(size, numpy.uint8), numpy.empty(size, numpy.uint8)) for _ in range(8)]
    fastest = None
    for _ in range(5):
        for source, destination in pairs:
            start = time.perf_counter()
            numpy.copyto(destination, source)
            took = time.perf_counter() - start
            fastest = took if fastest is None else min(fastest, took)
    print(repr(fastest))


def main(argv):
    command, arguments = argv[1], argv[2:]
    if command == "hdf5":
        hdf5(arguments[0])
    elif command == "stats":
        stats(*map(int, arguments))
    elif command == "ntndarray":
        ntndarray(arguments[0])
    elif command == "memcpy":
        memcpy(int(arguments[0]))
    else:
        sys.exit("frames.py: unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
