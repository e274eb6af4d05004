// The compressor as a program: options, files, the run and its messages.
//
// Kept apart from main() so that tests can run the whole program in-process
// with a model whose allocator fails on purpose, and see every message.
//
// Messages (standard output unless said otherwise):
//   "\nUsage: TALVEN [-o order] " + "[-f text file] [-c compressed file]\n"
//       on standard error, for an unknown word, a missing value or an order
//       outside -1..7; nothing is opened.
//   "Had trouble opening one of the files!\n"   an open failed.
//   "The input file and the compressed file are the same file!\n"
//   "Compressing %s to %s, order %d.\n"          the banner.
//   "\n" + message + "\n"                        a failure during the run.
//
// With "--best" (not with -o: that is a usage error) every order is tried
// at once and the smallest stream is kept (driver/best_run.h); the banner,
// the same text, comes once the order is chosen and names it, on standard
// error when the target is the file standard output writes to. The target
// is written through temporary files and left as it was by any failure;
// when every order fails, only the "\n" + message + "\n" of the order that
// failed last is printed. The search's progress line goes to standard
// error only when it is a terminal.
// Status: 0 after a complete run, -1 after any failure.
#pragma once

#include <cstdio>

#include "model/context_node.h"

namespace talven {

// Runs the compressor on the words that follow the program's name. `model`
// is built here and left for the caller to destroy.
int run_talven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err);

}  // namespace talven
