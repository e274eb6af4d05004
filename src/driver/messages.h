// Every text the two programs print of their own, in one place; the
// failures that come from the library (numbered memory messages, damaged
// streams, read and write failures of a run) are the library's texts.
//
// Where a text goes: usage texts to standard error; everything else to
// standard output, a failure during a run as "\n" + text + "\n". When the
// data itself goes to standard output ("-", /dev/stdout, or any name of the
// file that descriptor 1 is), every text of standard output goes to
// standard error instead, so that the data stays the data.
#pragma once

#include "library/failure_texts.h"  // the four stream failures, the library's texts

namespace talven {

// Both programs.
inline constexpr const char *OPEN_FAILURE = "Had trouble opening one of the files!\n";

// talven.
inline constexpr const char *TALVEN_USAGE_HEAD = "\nUsage: TALVEN [-o order] ";
inline constexpr const char *TALVEN_USAGE_TAIL = "[-f text file] [-c compressed file]\n";
inline constexpr const char *TALVEN_SAME_FILE = "The input file and the compressed file are the same file!\n";
inline constexpr const char *TALVEN_BANNER = "Compressing %s to %s, order %d.\n";

// untalven.
inline constexpr const char *UNTALVEN_USAGE_HEAD = "\nUsage: UNTALVEN [-o order|auto] ";
inline constexpr const char *UNTALVEN_USAGE_TAIL = "[-c compressed file] [-f output file]\n";
inline constexpr const char *UNTALVEN_SAME_FILE = "The compressed file and the output file are the same file!\n";
inline constexpr const char *UNTALVEN_BANNER = "Decompressing %s to %s, order %s.\n";
inline constexpr const char *THREAD_FAILURE = "Had trouble starting a decoder: out of memory!";
inline constexpr const char *NO_ORDER_FITS = "The compressed file is not valid at any order from -1 to 7!";
inline constexpr const char *ORDERS_DIFFER =
    "\nThe compressed file is valid at orders %s, which give different data: give one with -o.\n";
inline constexpr const char *FOUND_ORDER = "Found order %d.\n";
inline constexpr const char *FOUND_ORDERS = "Found orders %s, all giving the same data.\n";
// A file that cannot be opened or created: its name as given, then
// strerror() of the reason.
inline constexpr const char *UNTALVEN_CANNOT_OPEN = "untalven: cannot open '%s': %s\n";
inline constexpr const char *UNTALVEN_CANNOT_CREATE = "untalven: cannot create '%s': %s\n";
inline constexpr const char *UNTALVEN_CANNOT_CREATE_SCRATCH = "untalven: cannot create a temporary file in '%s': %s\n";
// An order search copies a compressed input that can be read only once (a
// pipe, a terminal) into a temporary file, which every order then reads.
inline constexpr const char *SPOOL_WRITE_FAILURE =
    "Had trouble copying the compressed input into a temporary file!";
// The orders' outputs are read back to be compared byte for byte.
inline constexpr const char *CANDIDATE_READ_FAILURE =
    "Had trouble reading back the decoded data to compare the orders!";
inline constexpr const char *UNTALVEN_HELP =
    "Usage: untalven [-o order|auto] [-c compressed file] [-f output file]\n"
    "Turns a file written by talven back into the original bytes.\n"
    "\n"
    "  -o order   the order talven was given, -1 to 7 (default 3), or auto:\n"
    "             try every order and keep the one whose stream is valid\n"
    "  -c file    the compressed file to read (default test.cmp)\n"
    "  -f file    the file to write (default test.out)\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "A file named - is standard input for -c and standard output for -f.\n"
    "The compressed file records no order: give the one talven was given.\n";
inline constexpr const char *UNTALVEN_VERSION = "untalven (Talven) %s\n";

// tlv (its other messages are "tlv: NAME: reason", built in tlv_run.cpp).
inline constexpr const char *TLV_HELP =
    "Usage: tlv [OPTION]... [FILE]...\n"
    "Compresses or decompresses FILEs in place (FILE <-> FILE.tlv), with an adaptive\n"
    "context model and a checked block format that uses every core.\n"
    "With no FILE, or when FILE is -, reads standard input and writes standard output.\n"
    "\n"
    "  -d, --decompress   decompress (also: the program called as untlv)\n"
    "  -t, --test         check the compressed FILEs, write nothing\n"
    "  -c, --stdout       write to standard output, keep the input\n"
    "  -k, --keep         keep the input files\n"
    "  -f, --force        replace existing outputs; write compressed data to a terminal\n"
    "  -q, --quiet        no warnings          -v, --verbose   progress and a line per file\n"
    "  -o, --order=N      the model's order, -1 to 7 (default 3); -0 ... -7 are orders 0 to 7\n"
    "      --best         the order that compresses the input's first MiB best\n"
    "  -T, --threads=N    blocks coded at once (default 0: every core, as long as each\n"
    "                     thread's share of memory fits in half the machine's: from\n"
    "                     16 MiB a thread at orders -1 to 1 to 1184 MiB at order 7)\n"
    "      --raw          write a bare stream, byte for byte what talven -o N writes\n"
    "  -h, --help         print this text      -V, --version   print the version\n"
    "\n"
    "-d reads framed files and bare streams of talven alike (the order of a bare\n"
    "stream is found as untalven -o auto finds it).\n"
    "Exit status: 0 when all went well, 1 after an error, 2 after a warning only.\n";
inline constexpr const char *TLV_VERSION = "tlv (Talven) %s\n";

}  // namespace talven
