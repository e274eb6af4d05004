// Seeded synthetic inputs that drive the rare paths of the model and the
// loop: the same name, order and seed always give the same bytes.
//
//   random        seeded uniform bytes: every stretch compresses worse than
//                 90 %, so a flush is coded on every 256th turn.
//   random_255 .. random_513
//                 the same at the lengths around the first checks: 255
//                 bytes end right after the flush of turn 256, 256 and 257
//                 put one or two bytes after it, 511 to 513 reach the check
//                 of turn 512.
//   recompressed  talven's own output of seeded text, fed back in: already
//                 compressed data, flushed like random bytes.
//   run           one byte value repeated: its count in the top-order
//                 context reaches 255 and the node is halved, over and over.
//   cycle         `order` separator bytes, then the next of 100 byte values
//                 in turn, repeated 200 times: the separator context's node
//                 holds 100 entries whose total reaches 16383 well before
//                 any count could reach 255, so it is rescaled.
//   all_bytes     the 256 byte values, ascending, then descending.
//   text          the generator's text (support/datagen.h): ordinary data.
//   empty, one_byte
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace talven_test {

// The names above, in a fixed order.
const std::vector<std::string> &synthetic_names();

// The input `name` for `order` and `seed`. Throws std::invalid_argument on
// an unknown name.
Bytes make_synthetic(const std::string &name, int order, std::uint64_t seed);

// Cycle parameters shared with the tests that check the rescale.
constexpr int CYCLE_VALUES = 100;
constexpr int CYCLE_REPEATS = 200;
constexpr std::uint8_t CYCLE_SEPARATOR = 0xF0;  // outside the cycle's values 0..99

}  // namespace talven_test
