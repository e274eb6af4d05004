// The coder's interval: 16-bit bounds low..high (inclusive), both ends kept
// by encoder and decoder in lock step.
//
// Renormalisation looks at two bits of the bounds: bit 15 (TOP_BIT) decides
// a half once low and high agree on it, and bit 14 (SECOND_BIT) detects the
// underflow case low = 01..., high = 10..., where the middle half is
// expanded and the decided bit is deferred. WINDOW_MASK keeps a shifted
// bound to 16 bits. LARGEST_SCALE is the largest scale a coded range may
// have: with an interval width of at most 2^16, width x count stays below
// 2^31, the bound of the 32-bit signed arithmetic the format is defined in.
// The coding loops hold the bounds otherwise, shifted to the top of a word
// with low and the width (interval_step.h); the structs between them keep
// these 16-bit values.
#pragma once

#include <cstdint>

namespace talven {

constexpr std::uint32_t TOP_BIT = 0x8000;     // bit 15: decides the half
constexpr std::uint32_t SECOND_BIT = 0x4000;  // bit 14: the underflow test
constexpr std::uint32_t WINDOW_MASK = 0xFFFF; // a bound is 16 bits wide
constexpr std::uint32_t LARGEST_SCALE = 16382;

// The decoder's window for one coded event, for a search by products (see
// scaled_window() in arith_decoder.h): target = (code - low + 1) * scale,
// width = high - low + 1.
struct ScaledWindow {
    std::uint32_t target;
    std::uint32_t width;
};

// True when the count the window points at is at least `cum`.
inline bool count_at_least(ScaledWindow window, unsigned cum) { return window.target > cum * window.width; }

// The count itself, by the one division the search by products avoids.
inline unsigned window_count(ScaledWindow window) { return (window.target - 1) / window.width; }

// The window that points at `count` exactly, for code that holds a count.
inline ScaledWindow count_window(unsigned count) { return ScaledWindow{count + 1, 1}; }

}  // namespace talven
