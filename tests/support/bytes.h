// Byte strings as the tests handle them, and the few conversions they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talven_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string text_of(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// `a` followed by `b`.
inline Bytes joined(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Occurrences of `needle` in `text`, not overlapping.
inline std::size_t count_of(std::string_view text, std::string_view needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

}  // namespace talven_test
