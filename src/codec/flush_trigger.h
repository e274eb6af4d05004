// The ratio check that asks for a flush: a rule of the bit stream.
//
// Every 256th turn of the loop (turns counted from 1, flush turns included)
// the loop measures the stretch since the previous check: estimated output
// bytes per 100 input bytes. Above 90 it asks for a flush: that same turn
// codes FLUSH_SYMBOL instead of reading a byte, and the model is aged. The
// reader runs the same check on the same figures (it rebuilds the writer's
// output estimate from the bits it has decoded) to know where a flush must
// stand, so writer and reader must compute it identically.
//
// All positions are 64-bit counts the loops keep themselves, so they are
// right for pipes and for data of 2 GiB and more.
#pragma once

#include <cstdint>
#include <cstdio>

namespace talven {

// A ratio above this (91 and up) asks for a flush.
constexpr std::int64_t FLUSH_RATIO_PERCENT = 90;

// Glossary:
//   turn_count     turns modulo 256; the check runs when it wraps to 0.
//   input_mark     input position at the last check.
//   output_mark    output estimate at the last check.
//   flush_pending  set by a check that asks for a flush; the loop clears it
//                  once the flush has been coded and the model aged.
struct FlushTrigger {
    std::uint8_t turn_count = 0;
    std::int64_t input_mark = 0;
    std::int64_t output_mark = 0;
    bool flush_pending = false;
};

// Counts a turn; true on turns 256, 512, 768, ... (The count itself, for
// the loops that hold it in a local across the run.)
inline bool count_turn(std::uint8_t &turn_count) { return ++turn_count == 0; }
inline bool count_turn(FlushTrigger &trigger) { return count_turn(trigger.turn_count); }

// The ratio check: sets or clears trigger.flush_pending and, when it sets
// it, prints "Flushing... \r" to `report` (when not null).
void check_ratio(FlushTrigger &trigger, std::int64_t input_position, std::int64_t output_estimate,
                 std::FILE *report);

}  // namespace talven
