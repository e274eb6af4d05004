// Seeded inputs of the golden digests that reach the model's periodic and
// limit paths, each pinned at the one order it is built for: long enough to
// meet them, too long to be coded at every order as the standard inputs are
// (periodic_digests.txt holds their digests).
//
//   settle-packed-o2, settle-packed-o3
//       contexts of the top order planted before the first flush and met
//       again 32,768 flushes later, packed (top_context.h): their 15-bit
//       age has wrapped, and only the settle walk (model_aging.h) has
//       brought their count to 0 meanwhile.
//   settle-nodes-o2
//       the same for contexts that have nodes of their own, whose 16-bit
//       age wraps after 65,536 flushes; twice as long.
//   text-1m-o7
//       1 MiB of the generator's text at order 7: a deep tree, counts that
//       reach 255 and halve their node, pools that grow and merge their
//       free blocks.
//   wide-rescale-o2
//       two wide nodes (WIDE_THRESHOLD, model.h) whose totals reach the
//       rescale limit: first a pair of separators, then one of 100 values,
//       whose order-2 node is coded first in its turn, nothing excluded;
//       then any value, then a run of a pad value, whose order-1 node holds
//       all 256 values: its order-2 node halves whenever the run's count
//       reaches 255, so the values after the run escape to it, and it is
//       coded with the run's value excluded, through its counts' mirror.
//
// Why the settle inputs are built so (every number follows from the model):
//   - a flush ages the model by one; the ratio check asks for one on every
//     256th turn at most, so N flushes take 256 N turns: 255 N bytes.
//     Seeded random bytes ask for one at every check, so byte i is coded at
//     the age i / 255 (rounded down), which is where the generator puts the
//     planted contexts and their second meeting.
//   - a context met again after L flushes has its counts shifted right by
//     L (8 clear a count); with the walk skipped it is shifted by L modulo
//     the width of its age, 2^15 packed, 2^16 as a node. A packed count is
//     1 (a context met twice gets a node), so only L = 32,768 exactly tells
//     a wrapped age from a settled one: the second meeting is at that age.
//     Planted twice, a node counts 2, and L = 65,536 tells.
//   - the planted contexts begin with one of 8 reserved byte values that
//     nothing else in the input holds, each followed by the same bytes
//     every time it occurs: every node on their paths holds one entry, so
//     its slot is the last one (a walk cut one slot short misses it), and
//     nothing else meets them between the two meetings.
//   - the input opens with each of the filler's 200 values once, 0 first,
//     then the planted paths: each reserved value arrives while every
//     entry of the order-0 node counts 1, so it stays at the node's end,
//     and the last one stays there until it is met again (no value is new
//     after it): the last slot of the walk's first node is a planted path.
//   - planted at age 0 and met again at 32,768, they are also what a walk
//     run every 2^15 flushes instead of 2^14 misses: at 32,768 it finds
//     them a whole 15-bit wrap behind and leaves their count as it was.
//   The filler between is seeded random bytes of the 200 values; the 48
//   values between filler and reserved never occur.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace talven_test {

struct PeriodicInput {
    std::string name;  // also the file name
    int order;         // the order the input is built for and pinned at
    Bytes (*make)();   // its bytes
};

// The inputs above, in a fixed order.
const std::vector<PeriodicInput> &periodic_inputs();

// The input `name`; throws std::invalid_argument on an unknown name.
const PeriodicInput &periodic_input(const std::string &name);

// Flushes between the two meetings of a planted context: one wrap of a
// packed context's age, and of a node's.
constexpr std::uint32_t PACKED_AGE_WRAP = 1u << 15;
constexpr std::uint32_t NODE_AGE_WRAP = 1u << 16;

// The settle input at `order` (1 to 7): contexts planted at age 0 (twice
// when `as_nodes`), met again `lag` flushes later, seeded filler between.
Bytes settle_input(int order, std::uint32_t lag, bool as_nodes, std::uint64_t seed);

// The wide-rescale input: `units` times a byte other than the separator,
// the separator, then one of 100 byte values.
Bytes wide_rescale_input(std::size_t units, std::uint64_t seed);

}  // namespace talven_test
