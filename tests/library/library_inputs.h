// Seeded inputs for the library's tests: the same seed gives the same bytes
// on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talven_test {

using Bytes = std::vector<std::uint8_t>;

// splitmix64.
struct Seeded {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) % n); }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
};

// Uniform bytes: no order predicts them, so the compressor codes a flush on
// every 256th turn.
inline Bytes noise(std::size_t nbytes, std::uint64_t seed)
{
    Seeded random{seed};
    Bytes bytes(nbytes);
    for (auto &b : bytes)
        b = random.byte();
    return bytes;
}

// Words from a small vocabulary with punctuation: text the model predicts.
inline Bytes words(std::size_t nbytes, std::uint64_t seed)
{
    static const char *const vocabulary[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                             "and", "a", "stream", "of", "bytes", "compressed", "model", "order"};
    Seeded random{seed};
    Bytes bytes;
    while (bytes.size() < nbytes) {
        const std::string word = vocabulary[random.below(16)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        bytes.push_back(random.below(9) == 0 ? '.' : ' ');
        if (random.below(20) == 0)
            bytes.push_back('\n');
    }
    bytes.resize(nbytes);
    return bytes;
}

// Text, then noise, then text: turns of every kind, flushes among them.
inline Bytes mixed(std::size_t nbytes, std::uint64_t seed)
{
    Bytes bytes = words(nbytes / 3, seed);
    const Bytes middle = noise(nbytes / 3, seed + 1);
    bytes.insert(bytes.end(), middle.begin(), middle.end());
    const Bytes tail = words(nbytes - bytes.size(), seed + 2);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

}  // namespace talven_test
