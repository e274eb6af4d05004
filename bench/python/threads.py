#!/usr/bin/env python3
"""Threads compress in parallel: the GIL is released around the library's work.

    /usr/bin/python3 bench/python/threads.py [--threads N] [--mbytes M]

Times one talven.compress() of M MB (default 4) on one thread, then N of
them at once on N threads (default: the processors, at most 8), each its
own input of the same size and kind, then the same N one after the other.
With the GIL held through the call the N threads would take N times as
long as one; released, about as long as one on N free processors. As a
control, the library's own buffer call on the same N threads (through
ctypes, which releases the GIL too) shows what the machine gives at the
time. Each round times them in turn; the figures are the medians over the
rounds.
"""
import argparse
import os
import statistics
import threading
import time

import talven
import ctypes

from overhead import library, text


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def on_threads(inputs, compress=talven.compress):
    threads = [threading.Thread(target=compress, args=(data,)) for data in inputs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--mbytes", type=float, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    n = arguments.threads
    inputs = [text(int(arguments.mbytes * 1e6), seed) for seed in range(n)]
    lib = library()
    capacity = lib.talven_frame_compress_bound(len(inputs[0]))
    outputs = {id(data): ctypes.create_string_buffer(capacity) for data in inputs}  # made before the clock runs

    def c_compress(data):
        result = lib.talven_frame_compress_buffer(data, len(data), outputs[id(data)], capacity, 3, 1)
        assert result.status == 0, result.message

    rounds = []
    for _ in range(arguments.rounds):
        one = timed(lambda: talven.compress(inputs[0]))
        parallel = timed(lambda: on_threads(inputs))
        serial = timed(lambda: [talven.compress(data) for data in inputs])
        c_one = timed(lambda: c_compress(inputs[0]))
        c_parallel = timed(lambda: on_threads(inputs, c_compress))
        rounds.append((one, parallel, serial, c_one, c_parallel))
    one, parallel, serial, c_one, c_parallel = (statistics.median(r[i] for r in rounds) for i in range(5))
    print("{} threads on {} processors, {} MB each, the default frame at order 3, median of {} rounds".format(
        n, os.cpu_count(), arguments.mbytes, arguments.rounds))
    print("one call on one thread:   {:.2f} s".format(one))
    print("{} calls on {} threads:    {:.2f} s  ({:.2f} x one call)".format(n, n, parallel, parallel / one))
    print("{} calls one after another: {:.2f} s  ({:.2f} x one call)".format(n, serial, serial / one))
    print("speed-up of the threads over one after another: {:.2f} (at most {})".format(serial / parallel, n))
    print("control, the C call: {} on {} threads {:.2f} s, {:.2f} x its one call ({:.2f} s)".format(
        n, n, c_parallel, c_parallel / c_one, c_one))


if __name__ == "__main__":
    main()
