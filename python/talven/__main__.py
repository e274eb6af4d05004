"""python3 -m talven: compress or decompress one file.

    python3 -m talven compress [--order N | --best] [--raw | --threads N] INPUT OUTPUT
    python3 -m talven decompress [--order N] [--raw | --threads N] INPUT OUTPUT

"-" is standard input or output. A failure (a damaged input above all)
prints the library's message on standard error, removes the output file it
was writing and ends with status 1.
"""
import argparse
import os
import shutil
import sys

from . import FORMAT_RAW, FORMAT_TLV, TalvenCompressor, TalvenError, compress_best
from . import open as talven_open
from ._file import READ_BLOCK_NBYTES


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m talven", description="Compress or decompress a file with talven.")
    parser.add_argument("action", choices=("compress", "decompress"))
    parser.add_argument("input", help='the file to read ("-": standard input)')
    parser.add_argument("output", help='the file to write ("-": standard output)')
    parser.add_argument("-o", "--order", type=int, help="the order, -1 to 7 (compressing: default 3; "
                        "decompressing: needed with --raw only)")
    parser.add_argument("--best", action="store_true", help="compress at every order and keep the smallest")
    parser.add_argument("--raw", action="store_true",
                        help="the bare stream of `talven -o N` (FORMAT_RAW) instead of the checked frame")
    parser.add_argument("-T", "--threads", type=int, default=1,
                        help="a frame's blocks coded at once (default 1; 0: every core)")
    arguments = parser.parse_args(argv)
    if arguments.best and (arguments.order is not None or arguments.action != "compress"):
        parser.error("--best compresses, and chooses the order itself")
    return arguments


def run(arguments, source, target):
    format = FORMAT_RAW if arguments.raw else FORMAT_TLV
    if arguments.action == "decompress":
        with talven_open(source, "rb", order=arguments.order, format=format, threads=arguments.threads) as f:
            shutil.copyfileobj(f, target, READ_BLOCK_NBYTES)
    elif arguments.best:
        data, order = compress_best(source.read(), format=format)
        target.write(data)
        print("talven: order {}".format(order), file=sys.stderr)
    else:
        compressor = TalvenCompressor(order=arguments.order, format=format, threads=arguments.threads)
        while block := source.read(READ_BLOCK_NBYTES):
            target.write(compressor.compress(block))
        target.write(compressor.flush())


def main(argv=None):
    arguments = parse_arguments(argv)
    to_stdout = arguments.output == "-"
    try:
        source = sys.stdin.buffer if arguments.input == "-" else open(arguments.input, "rb")
    except OSError as error:
        sys.exit("talven: cannot open {!r}: {}".format(arguments.input, error.strerror))
    with source:
        try:
            target = sys.stdout.buffer if to_stdout else open(arguments.output, "wb")
        except OSError as error:
            sys.exit("talven: cannot create {!r}: {}".format(arguments.output, error.strerror))
        try:
            with target:
                run(arguments, source, target)
        except (TalvenError, ValueError, MemoryError) as error:
            if not to_stdout:
                os.remove(arguments.output)
            sys.exit("talven: {}".format(error))


if __name__ == "__main__":
    main()
