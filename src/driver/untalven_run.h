// The decompressor as a program: options, files, the run and its messages.
//
//   untalven [-o order|auto] [-c compressed file] [-f output file]
//   untalven --help | --version      a text on `out`, status 0
//
// Defaults: -c test.cmp, -f test.out, -o 3. The compressed file records no
// order; "-o auto" decodes with every order from -1 to 7 at once and keeps
// the ones whose stream is valid to its end. The name "-" is standard input
// for -c and `out` for -f.
//
// Messages (on `out`, unless said otherwise; on `err` instead when the
// data goes to `out`: "-f -", or a name of the file `out` is):
//   "\nUsage: UNTALVEN [-o order|auto] " + "[-c compressed file] [-f output file]\n"
//       on `err`, for an unknown word, a missing value or an order outside
//       -1..7; nothing is opened.
//   "untalven: cannot open 'NAME': REASON\n"     the compressed file.
//   "untalven: cannot create 'NAME': REASON\n"   the output's temporary.
//   "untalven: cannot create a temporary file in 'FOLDER': REASON\n"
//       a scratch file of an order search.
//   "The compressed file and the output file are the same file!\n"
//   "Decompressing %s to %s, order %s.\n"         the banner.
//   "\n" + message + "\n"                         a failure during the run:
//       a damaged stream, a read or write error, memory exhausted.
//   "Found order %d.\n" / "Found orders %s, all giving the same data.\n"
//       after a search; when no order fits, or several that give different
//       data, the run fails and nothing is written.
// Progress lines go to `err` when it is a terminal, for a single order.
// "--memory=SIZE" (or TALVEN_MEMORY) limits each order's model (driver/
// memory_setting.h): past it the run fails with "The model needs more
// memory than the limit set for the stream!", a note of the limit on
// `err`, and nothing at the target. A standard stream closed at start that
// is the data's own fails the run: "untalven: standard output: Bad file
// descriptor" on `err`, nothing written.
//
// Status: 0 after a complete run, -1 after any failure. A named output
// appears under its name only after the whole stream has been checked;
// `out`, a device or a pipe gets the data as it is decoded.
#pragma once

#include <cstdio>

#include "driver/process_setup.h"
#include "model/context_node.h"

namespace talven {

// Runs the decompressor on the words that follow the program's name. `model`
// is used for a single order; a search builds one model per order with the
// same allocator settings. The caller destroys `model`.
int run_untalven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err,
                 const ClosedAtStart &closed = {});

}  // namespace talven
