// The test-data generator: seeded inputs of every kind a compressor meets,
// made here so that no test needs a file from outside the repository.
//
// Every kind is a pure function of (size, seed): the same bytes on every
// platform and compiler, because everything is drawn from Rng below with
// integer arithmetic only (no floating point, no standard-library
// distribution, whose results differ between library implementations).
// The golden digests of talven's output on these inputs are pinned in
// tests/golden/generated_digests.txt, so changing a generator changes those
// digests: regenerate them with tests/golden/make_generated_digests.sh and
// say so in the commit.
//
// Kinds (generate(kind, size, seed)):
//   text       English-like prose from a word model: classes of words
//              (determiners, adjectives, nouns, verbs, prepositions, ...)
//              each ranked by frequency, clauses built from them by a small
//              grammar, now and then a number or a made-up name, sentences
//              with capitals and punctuation, lines wrapped near 72 columns,
//              blank lines between paragraphs.
//   source     C-like source code: comments, functions, declarations,
//              loops and conditions, nested indentation, numbers.
//   table      a binary table of 16-byte little-endian records: an id that
//              grows by small steps, a time stamp, a category of eight, a
//              quantity and a price; structure at a distance of 16 bytes.
//   runs       runs of one byte value, short, medium and long (long ones
//              take a count past 255), mostly from a small alphabet.
//   random     uniform bytes: nothing to predict, every check flushes.
//   all_bytes  every byte value equally often: 0..255, 255..0, then seeded
//              permutations of the 256 values.
//   letters    random lowercase letters with a space about every ninth
//              byte: about 4.6 bits a byte with new contexts at every byte
//              of the high orders, so the model grows fast without flushes.
//   mixed      stretches of all the kinds above in turn, so that flushes
//              meet a grown tree and text follows noise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"

namespace talven_test {

// splitmix64: small, fast, and the same on every platform.
struct Rng {
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
    // In [0, n), n > 0; the small bias of the modulo does not matter here.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) % n); }
    // True `percent` times in a hundred.
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // Fisher-Yates, the same permutation everywhere (std::shuffle's is not).
    template <typename Sequence>
    void shuffle(Sequence &items)
    {
        for (std::size_t i = items.size(); i > 1; i--) {
            const std::size_t j = below(static_cast<std::uint32_t>(i));
            std::swap(items[i - 1], items[j]);
        }
    }
};

// The kinds above, in a fixed order.
const std::vector<std::string> &generator_kinds();

// `size` bytes of `kind`; throws std::invalid_argument on an unknown kind.
Bytes generate(std::string_view kind, std::size_t size, std::uint64_t seed);

Bytes text(std::size_t size, std::uint64_t seed);
Bytes source_code(std::size_t size, std::uint64_t seed);
Bytes binary_table(std::size_t size, std::uint64_t seed);
Bytes runs(std::size_t size, std::uint64_t seed);
Bytes random_bytes(std::size_t size, std::uint64_t seed);
Bytes all_byte_values(std::size_t size, std::uint64_t seed);
Bytes letters(std::size_t size, std::uint64_t seed);
Bytes mixed(std::size_t size, std::uint64_t seed);

// A third text, a third random bytes, a third text (seeds seed, seed + 1,
// seed + 2): turns of every kind, flushes in the middle, and text that the
// flushed model must learn again.
Bytes text_noise_text(std::size_t size, std::uint64_t seed);

// One paragraph of English repeated to `size` bytes: text the model soon
// predicts well, deep contexts, no seed.
Bytes prose(std::size_t size);

// The inputs of the golden digests and of the round trips through the
// programs: name (also the file name), kind, size, seed.
struct StandardInput {
    std::string name;
    std::string kind;
    std::size_t size;
    std::uint64_t seed;
};
const std::vector<StandardInput> &standard_inputs();

}  // namespace talven_test
