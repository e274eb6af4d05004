// The decompressor as a program: options, files, the run and its messages.
//
//   untalven [-o order|auto] [-c compressed file] [-f output file]
//
// Defaults: -c test.cmp, -f test.out, -o 3. The compressed file records no
// order; "-o auto" decodes with every order from -1 to 7 at once and keeps
// the ones whose stream is valid to its end.
//
// Messages (standard output unless said otherwise):
//   "\nUsage: UNTALVEN [-o order|auto] " + "[-c compressed file] [-f output file]\n"
//       on standard error, for an unknown word, a missing value or an order
//       outside -1..7; nothing is opened.
//   "Had trouble opening one of the files!\n"
//   "The compressed file and the output file are the same file!\n"
//   "Decompressing %s to %s, order %s.\n"         the banner.
//   "\n" + message + "\n"                         a failure during the run:
//       a damaged stream, a read or write error, memory exhausted.
//   "Found order %d.\n" / "Found orders %s, all giving the same data.\n"
//       after a search; when no order fits, or several that give different
//       data, the run fails and nothing is written.
// Status: 0 after a complete run, -1 after any failure. The output appears
// under its name only after the whole stream has been checked.
#pragma once

#include <cstdio>

#include "model/context_node.h"

namespace talven {

// Runs the decompressor on the words that follow the program's name. `model`
// is used for a single order; a search builds one model per order with the
// same allocator settings. The caller destroys `model`.
int run_untalven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err);

}  // namespace talven
