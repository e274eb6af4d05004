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
// Status: 0 after a complete run, -1 after any failure.
#pragma once

#include <cstdio>

#include "model/context_node.h"

namespace talven {

// Runs the compressor on the words that follow the program's name. `model`
// is built here and left for the caller to destroy.
int run_talven(int argc, const char *const *argv, Model &model, std::FILE *out, std::FILE *err);

}  // namespace talven
