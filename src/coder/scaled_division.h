// width x count / scale, the one division the coder makes twice per coded
// event (in both directions), by multiplication with a reciprocal.
//
// Why: an integer division costs tens of cycles; the scale is below 16383,
// so a table of 32-bit reciprocals (64 KiB) turns it into a multiply, a
// shift and one correction step, with exactly the result of the division.
//
// Exactness: with m = floor(2^32 / d) and 0 <= x < 2^31, q0 = (x * m) >> 32
// is at most floor(x / d), and x / d - q0 < x / 2^32 + 1 < 2, so the
// quotient is q0 or q0 + 1; one comparison decides. For d = 1, whose
// 2^32 does not fit, m = 2^32 - 1 makes q0 = x - 1 for every x > 0 (and 0
// for x = 0), which the same comparison corrects: no scale needs a branch
// of its own.
//
// Branch-free: the comparison adds its truth value. Its outcome is as good
// as random, and as a jump it was mispredicted on every other event.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "coder/coder_interval.h"

namespace talven {

namespace detail {

constexpr std::array<std::uint32_t, LARGEST_SCALE + 1> make_reciprocals()
{
    std::array<std::uint32_t, LARGEST_SCALE + 1> table{};
    table[1] = 0xFFFFFFFFu;
    for (std::uint32_t d = 2; d <= LARGEST_SCALE; d++)
        table[d] = static_cast<std::uint32_t>((std::uint64_t{1} << 32) / d);
    return table;
}

inline constexpr std::array<std::uint32_t, LARGEST_SCALE + 1> RECIPROCALS = make_reciprocals();

}  // namespace detail

// floor(width * count / scale) for width <= 2^16, count <= scale, and
// 1 <= scale <= LARGEST_SCALE (so the product stays below 2^31).
inline std::uint32_t scaled(std::uint32_t width, std::uint32_t count, std::uint32_t scale)
{
    assert(scale >= 1 && scale <= LARGEST_SCALE && count <= scale && width <= 0x10000);
    const std::uint32_t x = width * count;
    const auto q = static_cast<std::uint32_t>((std::uint64_t{x} * detail::RECIPROCALS[scale]) >> 32);
    return q + static_cast<std::uint32_t>(x - q * scale >= scale);
}

}  // namespace talven
