// talven --best, the programs' side: every order into a file of its own,
// the chosen one delivered to the target; the search itself is the
// library's (library/best_order.h).
//
// Messages to `report`: "Had trouble opening one of the files!\n" when no
// order's file can be made (the reason on `err`); once an order is chosen, the banner
// "Compressing %s to %s, order %d.\n" naming it; "\n" + message + "\n" for a
// failure (when every order fails, the message of the one that failed
// last, and no banner). On `err`, whether the run succeeds or not, one line
// for every order that did not run to its end for want of a resource: its
// file could not be made or written (the folder and the reason), no thread,
// out of memory, or dropped for the memory budget. The search's progress
// line goes to `err` only when it is a terminal. Status: 0 after a complete
// run (also when orders were lost: the stream kept is the smallest of those
// that ran, and valid), -1 after any failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace talven {

struct Model;

// What a --best run is asked to do.
//   data_out       standard output when the data goes there, else null.
//   memory_budget  the search's budget for all orders' models (0: none).
struct BestRun {
    std::string input_name;
    std::string compressed_name;
    std::FILE *data_out = nullptr;
    std::uint64_t memory_budget = 0;
};

// Compresses the open `input` at the best order into run.compressed_name,
// or into run.data_out when that is not null. model.alloc.fail_at is copied
// into every order's model, for the tests. `read_nbytes`: the input bytes
// read.
int compress_at_best_order(std::FILE *input, const BestRun &run, const Model &model, std::FILE *report,
                           std::FILE *err, std::uint64_t &read_nbytes);

}  // namespace talven
