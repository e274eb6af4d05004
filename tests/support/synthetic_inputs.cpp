#include "synthetic_inputs.h"

#include <stdexcept>

#include "stream_harness.h"

namespace talven_test {

std::uint64_t SeededBytes::next()
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

namespace {

constexpr std::size_t RANDOM_NBYTES = 12000;   // 46 checks, each asking for a flush
constexpr std::size_t RUN_NBYTES = 20000;      // the run's count reaches 255 some 150 times
constexpr std::size_t TEXT_NBYTES = 30000;

Bytes random_bytes(std::size_t n, std::uint64_t seed)
{
    SeededBytes rng{seed};
    Bytes out(n);
    for (auto &b : out)
        b = rng.byte();
    return out;
}

Bytes text(std::size_t n, std::uint64_t seed)
{
    static const char *const words[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it",
                                        "he", "was", "for", "on", "are", "as", "with", "his", "they", "I",
                                        "compressor", "context", "order", "escape", "interval", "stream"};
    constexpr std::uint32_t WORD_COUNT = sizeof words / sizeof words[0];
    SeededBytes rng{seed};
    Bytes out;
    while (out.size() < n) {
        for (const char *c = words[rng.below(WORD_COUNT)]; *c != '\0'; c++)
            out.push_back(static_cast<std::uint8_t>(*c));
        const std::uint32_t p = rng.below(20);
        out.push_back(p == 0 ? '.' : p == 1 ? ',' : p == 2 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

Bytes cycle(int order)
{
    Bytes out;
    const int separators = order > 0 ? order : 0;
    for (int r = 0; r < CYCLE_REPEATS; r++) {
        for (int v = 0; v < CYCLE_VALUES; v++) {
            out.insert(out.end(), static_cast<std::size_t>(separators), CYCLE_SEPARATOR);
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    // End on the separators, so that the run's last context is the one
    // whose node was rescaled.
    out.insert(out.end(), static_cast<std::size_t>(separators), CYCLE_SEPARATOR);
    return out;
}

}  // namespace

const std::vector<std::string> &synthetic_names()
{
    static const std::vector<std::string> names = {
        "empty",      "one_byte",   "all_bytes",  "text",       "run",          "cycle",   "random",
        "random_255", "random_256", "random_257", "random_511", "random_512", "random_513", "recompressed"};
    return names;
}

Bytes make_synthetic(const std::string &name, int order, std::uint64_t seed)
{
    if (name == "empty")
        return {};
    if (name == "one_byte")
        return {static_cast<std::uint8_t>(SeededBytes{seed}.byte())};
    if (name == "all_bytes") {
        Bytes out;
        for (int v = 0; v < 256; v++)
            out.push_back(static_cast<std::uint8_t>(v));
        for (int v = 255; v >= 0; v--)
            out.push_back(static_cast<std::uint8_t>(v));
        return out;
    }
    if (name == "text")
        return text(TEXT_NBYTES, seed);
    if (name == "run")
        return Bytes(RUN_NBYTES, static_cast<std::uint8_t>(SeededBytes{seed}.byte()));
    if (name == "cycle")
        return cycle(order);
    if (name == "random")
        return random_bytes(RANDOM_NBYTES, seed);
    if (name.rfind("random_", 0) == 0)
        return random_bytes(std::stoul(name.substr(7)), seed);
    if (name == "recompressed")
        return compress_bytes(text(TEXT_NBYTES * 4, seed), 3);
    throw std::invalid_argument("unknown synthetic input: " + name);
}

}  // namespace talven_test
