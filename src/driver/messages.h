// Every text the two programs print of their own, in one place; the
// failures that come from the library (numbered memory messages, damaged
// streams, read and write failures of a run) are the library's texts.
//
// Where a text goes: usage texts to standard error; everything else to
// standard output, a failure during a run as "\n" + text + "\n".
#pragma once

namespace talven {

// Both programs.
inline constexpr const char *OPEN_FAILURE = "Had trouble opening one of the files!\n";

// talven.
inline constexpr const char *TALVEN_USAGE_HEAD = "\nUsage: TALVEN [-o order] ";
inline constexpr const char *TALVEN_USAGE_TAIL = "[-f text file] [-c compressed file]\n";
inline constexpr const char *TALVEN_SAME_FILE = "The input file and the compressed file are the same file!\n";
inline constexpr const char *TALVEN_BANNER = "Compressing %s to %s, order %d.\n";
inline constexpr const char *COMPRESSED_WRITE_FAILURE = "Had trouble writing the compressed file!";

// untalven.
inline constexpr const char *UNTALVEN_USAGE_HEAD = "\nUsage: UNTALVEN [-o order|auto] ";
inline constexpr const char *UNTALVEN_USAGE_TAIL = "[-c compressed file] [-f output file]\n";
inline constexpr const char *UNTALVEN_SAME_FILE = "The compressed file and the output file are the same file!\n";
inline constexpr const char *UNTALVEN_BANNER = "Decompressing %s to %s, order %s.\n";
inline constexpr const char *COMPRESSED_READ_FAILURE = "Had trouble reading the compressed file!";
inline constexpr const char *OUTPUT_WRITE_FAILURE = "Had trouble writing the output file!";
inline constexpr const char *THREAD_FAILURE = "Had trouble starting a decoder: out of memory!";
inline constexpr const char *INPUT_MEMORY_FAILURE =
    "Had trouble holding the compressed input in memory: out of memory!";
inline constexpr const char *NO_ORDER_FITS = "The compressed file is not valid at any order from -1 to 7!";
inline constexpr const char *ORDERS_DIFFER =
    "\nThe compressed file is valid at orders %s, which give different data: give one with -o.\n";
inline constexpr const char *FOUND_ORDER = "Found order %d.\n";
inline constexpr const char *FOUND_ORDERS = "Found orders %s, all giving the same data.\n";

}  // namespace talven
