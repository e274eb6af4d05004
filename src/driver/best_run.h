// talven --best, the programs' side: every order into a file of its own,
// the chosen one delivered to the target; the search itself is the
// library's (library/best_order.h).
//
// Messages, all to `report`: "Had trouble opening one of the files!\n" when
// the order's files cannot be made; once an order is chosen, the banner
// "Compressing %s to %s, order %d.\n" naming it; "\n" + message + "\n" for a
// failure (when every order fails, the message of the one that failed
// last, and no banner). The search's progress line goes to `err` only when
// it is a terminal. Status: 0 after a complete run, -1 after any failure.
#pragma once

#include <cstdio>
#include <string>

namespace talven {

struct Model;

// Compresses the open `input` at the best order into `compressed_name`, or
// into `data_out` when that is not null (the data goes to standard output).
// model.alloc.fail_at is copied into every order's model, for the tests.
int compress_at_best_order(std::FILE *input, const std::string &input_name, const std::string &compressed_name,
                           std::FILE *data_out, const Model &model, std::FILE *report, std::FILE *err);

}  // namespace talven
