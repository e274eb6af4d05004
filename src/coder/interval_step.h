// One coded event's step of the interval, as encoder and decoder both make
// it: the narrowing to a range of the scale, and the count of bits that
// normalisation then shifts out. Both directions take it from here, so
// that they stay in lock step by construction.
//
// The bounds are held at the top of a 32-bit word (BOUND_SHIFT up), low
// with zeros below its 16 bits and high with ones, and the interval as low
// and its width (high - low + 1) rather than as two bounds:
//   - the leading bits that low and high share (the decided bits) are then
//     the leading zeros of their XOR, at most 16 as the XOR has ones below
//     the bounds, so the count needs no cap and no test for 0;
//   - the underflow pattern (low 1, high 0) is one AND with high's
//     complement, zero below the bounds;
//   - normalisation shifts the decided bits out of the top without a mask,
//     and doubles the width by the same shift alone; high, which takes ones
//     from the right, is not held at all.
#pragma once

#include <cassert>
#include <cstdint>

#include "coder/coder_interval.h"
#include "coder/scaled_division.h"

namespace talven {

// A 16-bit bound at the top of a 32-bit word: bit 15 of the bound at bit 31.
constexpr unsigned BOUND_SHIFT = 16;
constexpr std::uint32_t BOUND_TOP = std::uint32_t{1} << 31;

// The interval narrowed to [low_count, high_count) / scale of itself.
//
// Glossary:
//   low, high  the new bounds at the top of the word (see above).
//   below      the share of the old width below the range: low moves up
//              by it, and the decoder's window distance down.
//   width      the new width, high - low + 1.
struct NarrowedInterval {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t below;
    std::uint32_t width;
};

// From `low_top` (low << BOUND_SHIFT) and `width`. Both ends come from the
// low end before this step; neither leaves its 16 bits: a share of the
// width is at most the width, and at least 1 for a count of 1 or more, as
// the width exceeds every scale. High is low + share less 1; a high of
// 0xFFFF wraps to 2^32 and back. Requires low_count < high_count <= scale
// and 1 <= scale <= LARGEST_SCALE.
inline NarrowedInterval narrow_interval(std::uint32_t low_top, std::uint32_t width, unsigned low_count,
                                        unsigned high_count, unsigned scale)
{
    const ScaledWidth by = scaled_width(width, scale);
    const std::uint32_t below = scaled_count(by, low_count);
    const std::uint32_t upto = scaled_count(by, high_count);
    assert(below < upto && upto <= width);
    return NarrowedInterval{low_top + (below << BOUND_SHIFT), low_top + (upto << BOUND_SHIFT) - 1, below,
                            upto - below};
}

// Normalisation in two batches, the same steps as one at a time, and
// without jumps (whether a step decides bits, and how many, is as good as
// random, and mispredicted jumps cost the coder more than its arithmetic):
// the leading bits that low and high share are decided, 0 to 16 of them.
inline unsigned decided_count(const NarrowedInterval &step)
{
    return static_cast<unsigned>(__builtin_clz(step.low ^ step.high));
}

// Once the top bits differ only underflow steps can follow, and they leave
// the top bits differing: their number is the run of bits below the first
// differing one where low has a 1 and high a 0. Low has a 0 at the
// differing bit, so the pattern is 0 there and above; moved up by one more
// than the decided bits, with ones below its 16 bits to stop the count.
inline unsigned underflow_count(const NarrowedInterval &step, unsigned decided)
{
    return static_cast<unsigned>(__builtin_clz(~(((step.low & ~step.high) << 1) << decided)));
}

// Low after both batches, `shift` being their sum: the decided bits leave
// the top, and an underflow step takes 0x4000 from low, that is clears its
// top bit once shifted. (The width is the narrowed width shifted alike.)
inline std::uint32_t shifted_low(const NarrowedInterval &step, unsigned shift)
{
    return (step.low << shift) & ~BOUND_TOP;
}

}  // namespace talven
