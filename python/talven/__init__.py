"""Talven from Python: compress and decompress with talven's context model.

The conventions are those of the standard library's bz2 and lzma::

    import talven

    packed = talven.compress(data)              # a checked frame, order 3
    assert talven.decompress(packed) == data

    with talven.open("notes.txt.tlv", "wt", encoding="utf-8") as f:
        f.write("some text\\n")

Two formats, as lzma has FORMAT_XZ and FORMAT_RAW:

FORMAT_TLV (the default)
    the checked frame: it records the order, the lengths of its blocks and
    their checksums, so its decoder needs no order, finds the frame's end by
    itself and hands out no byte that has not been checked.
FORMAT_RAW
    the bare stream, byte for byte what ``talven -o N`` writes: no header,
    no length, no checksum and no order. Give the decoder the order the data
    was compressed with; a damaged stream is found at the latest at its end.

Orders run from -1 to 7 (3 by default); ``compress_best`` tries them all.
A stream talven could not have written raises TalvenError (an OSError, as
bz2 reports invalid data), with the library's message; a bad argument
raises ValueError or TypeError, the model out of memory MemoryError.

The library's work runs with the GIL released, so threads compress and
decompress in parallel. A frame's blocks (2 to 16 MiB of input each, by
order) can also be coded on the library's own threads: `threads=N` (1, the
default: the calling thread only; 0: every core the library's memory
budget allows) in every call that takes a format; the bytes are the same
for every count.
"""
from ._talven import (
    DEFAULT_ORDER,
    FORMAT_RAW,
    FORMAT_TLV,
    HIGHEST_ORDER,
    LOWEST_ORDER,
    TalvenCompressor,
    TalvenDecompressor,
    TalvenError,
    compress,
    compress_best,
    decompress,
    library_version,
)
from ._file import TalvenFile, open

__version__ = library_version

__all__ = [
    "DEFAULT_ORDER",
    "FORMAT_RAW",
    "FORMAT_TLV",
    "HIGHEST_ORDER",
    "LOWEST_ORDER",
    "TalvenCompressor",
    "TalvenDecompressor",
    "TalvenError",
    "TalvenFile",
    "compress",
    "compress_best",
    "decompress",
    "open",
]
