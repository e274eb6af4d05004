// The compressor as a program: options, files, the run and its messages.
//
// Kept apart from main() so that tests can run the whole program in-process
// with a model whose allocator fails on purpose, and see every message.
//
// The name "-" is standard input for -f and `out` for -c.
//
// Messages (on `out`, unless said otherwise; on `err` instead when the
// compressed data goes to `out`: "-c -", or a name of the file `out` is):
//   "\nUsage: TALVEN [-o order] " + "[-f text file] [-c compressed file]\n"
//       on `err`, for an unknown word, a missing value or an order outside
//       -1..7; nothing is opened.
//   "Had trouble opening one of the files!\n"   an open failed.
//   "The input file and the compressed file are the same file!\n"
//   "Compressing %s to %s, order %d.\n"          the banner.
//   "\n" + message + "\n"                        a failure during the run;
//       a first read of the input that fails ("Had trouble reading the
//       input file!") comes after the banner too, but before the
//       compressed file is opened, which is left as it was.
// Progress lines go to `err`.
//
// With "--best" (not with -o: that is a usage error) every order is tried
// at once and the smallest stream is kept (driver/best_run.h); the banner,
// the same text, comes once the order is chosen and names it, on standard
// error when the data goes to standard output. The target is written
// through temporary files and left as it was by any failure; when every
// order fails, only the "\n" + message + "\n" of the order that failed
// last is printed. The search's progress line goes to standard error only
// when it is a terminal.
// Status: 0 after a complete run, -1 after any failure, 1 after a complete
// run whose regular input changed size while it was read (the stream, of
// the bytes read, is kept; "talven: NAME: file changed as we read it" on
// `err`).
//
// "--memory=SIZE" (or TALVEN_MEMORY) limits the model (driver/
// memory_setting.h); past it the run fails with the library's message
// "The model needs more memory than the limit set for the stream!" and a
// note of the limit on `err`. A standard stream closed at start that is
// the data's own fails the run: "talven: standard output: Bad file
// descriptor" on `err`, nothing written.
#pragma once

#include <cstdio>

#include "driver/process_setup.h"
#include "model/context_node.h"

namespace talven {

// Runs the compressor on the words that follow the program's name. `model`
// is built here and left for the caller to destroy.
int run_talven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err,
               const ClosedAtStart &closed = {});

}  // namespace talven
