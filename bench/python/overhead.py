#!/usr/bin/env python3
"""What the Python layer costs over the C call, on 1 KB and 10 MB inputs.

    /usr/bin/python3 bench/python/overhead.py [--rounds N]

with the package importable (installed, or PYTHONPATH at a --target
folder). The C side is the library's own buffer call,
talven_compress_buffer() / talven_decompress_buffer() into a buffer of the
right size, reached through ctypes in the package's own extension, which
exports the library's C calls: the same compiled code, so the difference
is the Python layer alone (argument parsing, the incremental stream, the
growing output, the bytes object; ctypes' own cost, printed, counts on
the C side). Each round times both in turn; the figure is the median over
the rounds.
"""
import argparse
import ctypes
import random
import statistics
import time

import talven
import talven._talven


class Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char_p),
                ("input_nbytes", ctypes.c_uint64), ("output_nbytes", ctypes.c_uint64)]


def library():
    lib = ctypes.CDLL(talven._talven.__file__)
    for name in ("talven_compress_buffer", "talven_decompress_buffer"):
        call = getattr(lib, name)
        call.restype = Result
        call.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    lib.talven_frame_compress_buffer.restype = Result
    lib.talven_frame_compress_buffer.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                                 ctypes.c_int, ctypes.c_int]
    for name in ("talven_compress_bound", "talven_frame_compress_bound"):
        getattr(lib, name).restype = ctypes.c_size_t
        getattr(lib, name).argtypes = [ctypes.c_size_t]
    lib.talven_version.restype = ctypes.c_char_p
    return lib


def text(nbytes, seed=1):
    """Seeded English-like words: compresses like text."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9))) for _ in range(3000)]
    out = bytearray()
    while len(out) < nbytes:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.08 else b" ")
    return bytes(out[:nbytes])


def seconds(call, repeat):
    start = time.perf_counter()
    for _ in range(repeat):
        call()
    return (time.perf_counter() - start) / repeat


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--order", type=int, default=3)
    arguments = parser.parse_args()
    lib, order, raw = library(), arguments.order, talven.FORMAT_RAW
    ctypes_call = seconds(lib.talven_version, 20000)
    print("talven {}, order {}, FORMAT_RAW; median of {} rounds; one ctypes call costs {:.2f} us".format(
        talven.__version__, order, arguments.rounds, ctypes_call * 1e6))
    print("| input | direction | C call | Python call | Python / C | Python - C |")
    print("|---|---|---:|---:|---:|---:|")
    for label, nbytes, repeat in (("1 KB", 1000, 300), ("10 MB", 10_000_000, 1)):
        data = text(nbytes)
        packed = talven.compress(data, order, format=raw)
        out = ctypes.create_string_buffer(lib.talven_compress_bound(nbytes))
        back = ctypes.create_string_buffer(nbytes)
        cases = {
            "compress": (lambda: lib.talven_compress_buffer(data, nbytes, out, len(out), order),
                         lambda: talven.compress(data, order, format=raw)),
            "decompress": (lambda: lib.talven_decompress_buffer(packed, len(packed), back, nbytes, order),
                           lambda: talven.decompress(packed, order, format=raw)),
        }
        assert cases["compress"][0]().output_nbytes == len(packed) and cases["decompress"][1]() == data
        for direction, (c_call, python_call) in cases.items():
            rounds = [(seconds(c_call, repeat), seconds(python_call, repeat)) for _ in range(arguments.rounds)]
            c_time = statistics.median(c for c, _ in rounds)
            python_time = statistics.median(p for _, p in rounds)
            ratio = statistics.median(p / c for c, p in rounds)
            unit, scale = ("us", 1e6) if nbytes < 10**6 else ("ms", 1e3)
            print("| {} | {} | {:.1f} {u} | {:.1f} {u} | {:.3f} | {:+.1f} {u} |".format(
                label, direction, c_time * scale, python_time * scale, ratio, (python_time - c_time) * scale,
                u=unit))


if __name__ == "__main__":
    main()
