// The outputs of an order search (untalven -o auto), compared as they are
// produced.
//
// Every order decodes the same compressed data; the ones that are valid to
// the end must give the same bytes for the run to keep them. Instead of a
// file of its own per order holding all of its output until the end, the
// orders hand their bytes to one Agreement:
//   - Each order's bytes past the settled point wait in a window of its own
//     in memory. Once every order still in the race has produced a byte, and
//     they all agree on it, it is settled: written once to the `settled`
//     sink (the temporary output beside the target, or one scratch file for
//     a target that cannot be renamed over) and dropped from the windows.
//   - An order more than WINDOW_NBYTES ahead of the settled point waits for
//     the others, so that memory stays bounded; the order that is furthest
//     behind never waits, so the search always moves.
//   - When two orders still in the race disagree at a byte, or one has ended
//     where another goes on, the rest is in dispute: from there each order's
//     bytes go to a scratch file of its own (`spill`), and nobody waits any
//     more. Only those tails are compared at the end.
//   - An order that fails (its stream is damaged, say) leaves the race: its
//     window and its spill are dropped, and the others may settle at once.
// So scratch space holds at most what is still in dispute, where it once
// held the whole output of every order.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "driver/scratch_file.h"  // Sink, Comparison
#include "talven/talven.h"

namespace talven {

inline constexpr int AGREEMENT_ORDERS = TALVEN_ORDER_COUNT;

// The most bytes an order holds in memory past the settled point.
inline constexpr std::size_t WINDOW_NBYTES = std::size_t{1} << 20;

// Glossary (every field guarded by `lock`):
//   settled          where agreed bytes go; settled_nbytes of them so far.
//   scratch_folder   where the spills are made.
//   in_race          the order has not failed.
//   ended            the order's stream ended valid.
//   produced         bytes the order has produced.
//   window           its bytes [settled_nbytes, produced), while undisputed,
//                    from window_head on: settling moves the head, and the
//                    settled bytes before it are dropped only once they
//                    make half of the vector, so that a settle costs no
//                    move of the whole window.
//   spill            its scratch file once disputed, or -1.
//   disputed         the orders have disagreed: the rest goes to spills.
//   failure          why the comparison itself failed (a settled byte that
//                    could not be written, a spill that could not be made),
//                    or null; every later write then fails.
struct Agreement {
    Sink settled;
    std::string scratch_folder;
    std::mutex lock;
    std::condition_variable moved;
    std::uint64_t settled_nbytes = 0;
    std::array<bool, AGREEMENT_ORDERS> in_race{};
    std::array<bool, AGREEMENT_ORDERS> ended{};
    std::array<std::uint64_t, AGREEMENT_ORDERS> produced{};
    std::array<std::vector<std::uint8_t>, AGREEMENT_ORDERS> windows;
    std::array<std::size_t, AGREEMENT_ORDERS> window_heads{};
    std::array<int, AGREEMENT_ORDERS> spills;
    bool disputed = false;
    const char *failure = nullptr;
    int spill_error = 0;  // errno of a spill that could not be made

    Agreement(Sink settled_sink, std::string folder);
    ~Agreement();
    Agreement(const Agreement &) = delete;
    Agreement &operator=(const Agreement &) = delete;
};

// Order `index` (order - TALVEN_LOWEST_ORDER) takes part.
void join_agreement(Agreement &agreement, int index);

// Hands over order `index`'s next bytes; false when they cannot be kept
// (the order then fails with a write failure).
bool agree_write(Agreement &agreement, int index, const std::uint8_t *bytes, std::size_t nbytes);

// The order's stream ended: valid to its end, or not (it leaves the race).
void agree_end(Agreement &agreement, int index, bool valid);

// Once every order has ended: whether the valid ones, `valid` (indexes),
// give the same bytes. `same` appends the agreed tail, if any, to the
// settled sink; `unreadable` also when the comparison itself failed.
Comparison agree_finish(Agreement &agreement, const std::vector<int> &valid);

// A Sink of order `index` into the agreement.
struct AgreementSink {
    Agreement *agreement;
    int index;
};
Sink agreement_sink(AgreementSink &sink);

}  // namespace talven
