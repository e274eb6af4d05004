// The best order for the data: compress at every order from -1 to 7 at once
// and keep the smallest stream.
//
// How the search runs:
//   - Every order is a compression of its own, with its own model, coder and
//     output, on a thread of its own (the calling thread runs the lowest
//     order, the cheapest, so that it runs whatever threads can be had; an
//     order whose thread cannot be started fails, and the others go on).
//   - The input is read once. Its blocks go into a small ring shared by the
//     orders, and each order copies every block from there into its own
//     reader: a pipe is read only once, every order sees the same bytes, and
//     the ring bounds the memory whatever the length of the input. The
//     orders run in loose lock step: a block is refilled only when every
//     order still running has copied it, so the fastest order is at most
//     the ring's length ahead of the slowest.
//   - An order is abandoned as soon as the output it has produced so far is
//     larger than the smallest complete stream. Its output so far is a lower
//     bound of its final size (bytes handed out, complete bytes waiting, and
//     a byte for every eight deferred bits, all of which end up in the
//     stream), so no order is ever abandoned that could still have won. The
//     test runs at every input block the order reads and at every block it
//     writes. On a tie the lowest order wins, so an order that has reached
//     the size of a complete stream of a lower order is abandoned too.
//   - An order that fails (its model runs out of memory, its output cannot
//     be written) ends alone; its model is released at once. Only when every
//     order fails does the search fail, with the message of the order that
//     failed last.
//   - With a memory budget, the models of all orders hold no more than it
//     together: every block they allocate passes one gate (a MemoryGate of
//     model/memory.h). When a block would take them past it, the most
//     expensive order still running (the largest model; on a tie the
//     higher order) is dropped, and the next, until what is left fits with
//     the block; the order that asked waits until the dropped ones have
//     given their memory back. Dropping the most expensive first keeps the
//     cheap orders, which fit, running: a budget never costs more orders
//     than it has to.
//   - Every order that is not chosen is discarded as soon as that is known,
//     so its output (a memory buffer or a caller's temporary file) is
//     released while the others still run.
//
// The public calls (talven_compress_best_stream and _buffer in
// include/talven/talven.h) are thin layers over run_best_search(); the
// talven program calls it directly so that its tests can make the
// allocations of one order fail.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "talven/talven.h"

namespace talven {

inline constexpr int BEST_ORDER_COUNT = TALVEN_ORDER_COUNT;

// What happened to one order of a search.
enum class OrderFate {
    chosen,       // its stream is the smallest (the lowest such order)
    larger,       // abandoned: larger than a complete stream
    failed,       // ended by a failure (see OrderReport::failure)
    dropped,      // dropped to keep the search within its memory budget
};

// Glossary:
//   fate           see OrderFate.
//   failure        the message of a failed order; "" otherwise.
//   input_nbytes   input bytes the order had read when it ended.
//   output_nbytes  bytes it had produced when it ended (its size, when
//                  complete).
//   held_nbytes    bytes its model still held once the order had ended: 0
//                  when the model was released at once, as it must be.
//   peak_nbytes    the most bytes its model held.
struct OrderReport {
    OrderFate fate = OrderFate::failed;
    const char *failure = "";
    std::uint64_t input_nbytes = 0;
    std::uint64_t output_nbytes = 0;
    std::size_t held_nbytes = 0;
    std::size_t peak_nbytes = 0;
};

// The clock that paces the progress line: the time now, on a clock that
// never goes back, read (when there is a line to print) once for every
// block of input the search reads, with the search's lock held (so one
// call at a time). The programs and the
// public calls use steady_now(), the real time; a test passes a clock of its
// own that it moves step by step, so that the lines it sees do not depend
// on the machine's speed or load.
using ProgressClock = std::chrono::nanoseconds (*)(void *context);

// std::chrono::steady_clock's time; `context` is unused.
std::chrono::nanoseconds steady_now(void *context);

// A person at a terminal sees the line change ten times a second, and the
// search spends next to nothing on it.
inline constexpr std::chrono::nanoseconds PROGRESS_INTERVAL = std::chrono::milliseconds(100);

// How a search runs.
//
//   progress     where the search's progress line goes: the bytes read and,
//                for every order still running, its bits per byte so far,
//                ended by a carriage return so that it overwrites itself,
//                and a line end once the search is over; null for none.
//   clock, clock_context  the time that paces the line (see ProgressClock).
//   progress_interval     the least time between two lines on that clock.
//   fail_at      for each order (index: order - TALVEN_LOWEST_ORDER), the
//                model's allocation request to refuse (Allocator::fail_at;
//                0: none).
//   ring_blocks  input blocks of 64 KiB the orders share (at least 1).
//   reports      when not null, filled with what became of each order.
//   memory_budget  the most bytes the orders' models may hold together
//                (counted as Allocator::bytes_in_use); 0: no budget.
//   unavailable  for each order, null to run it, or the failure it is
//                reported with instead of running (the caller had no
//                output for it).
struct BestOptions {
    std::FILE *progress = nullptr;
    ProgressClock clock = steady_now;
    void *clock_context = nullptr;
    std::chrono::nanoseconds progress_interval = PROGRESS_INTERVAL;
    std::array<std::uint64_t, BEST_ORDER_COUNT> fail_at{};
    std::size_t ring_blocks = 8;
    std::array<OrderReport, BEST_ORDER_COUNT> *reports = nullptr;
    std::uint64_t memory_budget = 0;
    std::array<const char *, BEST_ORDER_COUNT> unavailable{};
};

// Runs the search: reads through `read` once, compresses at every order
// into outputs.write with that order's context, and calls outputs.discard
// for every order not chosen (as talven_compress_best_stream(), whose
// argument checks are the caller's: outputs.write must not be null). On
// success `chosen_order` is the order chosen and the result counts the
// input and that stream; on failure chosen_order is left alone and every
// order has been discarded.
talven_result run_best_search(talven_read_fn read, void *read_context, const talven_best_outputs &outputs,
                              int &chosen_order, const BestOptions &options);

}  // namespace talven
