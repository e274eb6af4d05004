// tlv: the compressor for people used to gzip, xz and zstd, over the same
// library as talven and untalven. Options: tlv_options.h.
//
// What it does with each file named (none, or "-": standard input to
// standard output):
//   compress    FILE -> FILE.tlv, a frame (library/frame_format.h) or, with
//               --raw, the bare stream talven writes at that order;
//   decompress  FILE.tlv -> FILE: a frame (or frames one after another), or
//               a bare stream, whose order is then searched as untalven -o
//               auto does;
//   test        decompress and check, writing nothing.
// A named output is written to a temporary file beside it, synced and
// renamed into place (temp_output.h), with the input's mode, times and (as
// root) owner; only then is the input removed (unless -k, -c or -t). An
// existing output is refused without -f; compressed data is neither
// written to nor read from a terminal without -f. A run with several files
// goes on after a failure.
//
// Messages, all on `err`: "tlv: NAME: reason" for an error (status 1) and
// for a warning (status 2, unless an error came too; -q hides warnings);
// -v adds a line per file and progress lines, which otherwise appear only
// when `err` is a terminal. --help and --version print on `out`.
// Status: 0, 1 after any error, 2 after warnings only.
#pragma once

#include <cstdio>
#include <string>

namespace talven {

struct Model;

// Runs tlv on the words after the program's name; `program` is the name it
// was called by (argv[0]). `model` is the prototype of an order search's
// models (its allocator settings).
int run_tlv(const std::string &program, int argc, const char *const *argv, const Model &model, std::FILE *out,
            std::FILE *err);

}  // namespace talven
