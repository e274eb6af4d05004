/*
 * Maps an input name to its bytes through a chain of comparisons, each branch returning at once.
 * Random content comes from the seed alone, while `order` shapes only the cycle input.
 */
#include "support/synthetic_inputs.h"

#include <stdexcept>

#include "support/codec_runs.h"
#include "support/datagen.h"

namespace talven_test {

namespace {

constexpr std::size_t RANDOM_NBYTES = 12000;   // 46 checks, each asking for a flush
// Halving 255 leaves 127, so the next halving comes 128 bytes later: 20000 / 128 is about 156.
constexpr std::size_t RUN_NBYTES = 20000;      // the run's count reaches 255 some 150 times
constexpr std::size_t TEXT_NBYTES = 30000;

Bytes cycle(int order)
{
    Bytes out;
    // Orders -1 and 0 get no separators, just 0 to 99 repeated. Order 3 gives 200 * 100 * 4 + 3 =
    // 80003 bytes; the separator context is followed by 20000 values, yet no value comes more than
    // 200 times.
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
        return {Rng{seed}.byte()};
    if (name == "all_bytes") {
        Bytes out;
        // `v` is an int because a std::uint8_t would wrap and never end either loop; 255 comes
        // twice in a row at the turn.
        for (int v = 0; v < 256; v++)
            out.push_back(static_cast<std::uint8_t>(v));
        for (int v = 255; v >= 0; v--)
            out.push_back(static_cast<std::uint8_t>(v));
        return out;
    }
    if (name == "text")
        return text(TEXT_NBYTES, seed);
    if (name == "run")
        return Bytes(RUN_NBYTES, Rng{seed}.byte());
    if (name == "cycle")
        return cycle(order);
    if (name == "random")
        return random_bytes(RANDOM_NBYTES, seed);
    // Takes the length from the name, "random_257" giving 257, so lengths outside the list work
    // too; std::stoul throws when no number follows.
    if (name.rfind("random_", 0) == 0)
        return random_bytes(std::stoul(name.substr(7)), seed);
    // Compressed with 3 whatever `order` is.
    if (name == "recompressed")
        return compress_bytes(text(TEXT_NBYTES * 4, seed), 3);
    throw std::invalid_argument("unknown synthetic input: " + name);
}

}  // namespace talven_test
