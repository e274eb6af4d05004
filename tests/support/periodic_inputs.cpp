#include "support/periodic_inputs.h"

#include <stdexcept>

#include "support/datagen.h"

namespace talven_test {

namespace {

// Bytes between two flushes of seeded random data: the check runs every
// 256th turn and asks for a flush each time, which takes that turn.
constexpr std::size_t BYTES_PER_FLUSH = 255;

// The planted contexts begin with the values from FIRST_RESERVED up; the
// filler draws from the FILLER_VALUES lowest values; the values between
// never occur. All of them fit before the first flush (see below).
constexpr int RESERVED_BYTES = 8;
constexpr int FIRST_RESERVED = 256 - RESERVED_BYTES;
constexpr int FILLER_VALUES = 200;

// Where the second meeting starts in the flush stretch of its age: a few
// filler bytes first, so that it does not follow the flush at once.
constexpr std::size_t REVISIT_OFFSET = 8;

// The wide-rescale input: 100 values after a pair of separators, then a
// run of the pad value after any other value.
constexpr int WIDE_VALUES = 100;
constexpr std::uint8_t WIDE_SEPARATOR = 0xC8;  // outside 0..99
constexpr std::uint8_t WIDE_PAD = 0xC9;
constexpr std::size_t WIDE_PADDING = 4;

std::uint8_t filler_byte(Rng &rng) { return static_cast<std::uint8_t>(rng.below(FILLER_VALUES)); }

void fill_to(Bytes &out, std::size_t end, Rng &rng)
{
    while (out.size() < end)
        out.push_back(filler_byte(rng));
}

}  // namespace

Bytes settle_input(int order, std::uint32_t lag, bool as_nodes, std::uint64_t seed)
{
    if (order < 1 || order > 7)
        throw std::invalid_argument("a settle input needs an order of 1 to 7");
    Rng rng{seed};
    // One path per reserved value: the value, then `order` filler bytes,
    // the same each time it is written.
    std::vector<Bytes> paths;
    for (int r = FIRST_RESERVED; r < 256; r++) {
        Bytes path{static_cast<std::uint8_t>(r)};
        for (int k = 0; k < order; k++)
            path.push_back(filler_byte(rng));
        paths.push_back(path);
    }
    // The filler values first, each once, 0 the first of them (the order-0
    // node starts with the entry {0, 0}): the last reserved value then
    // stays at the end of the order-0 node (see the file head).
    Bytes rest;
    for (int v = 1; v < FILLER_VALUES; v++)
        rest.push_back(static_cast<std::uint8_t>(v));
    Rng shuffle_rng{seed ^ 0x5E771Eu};
    shuffle_rng.shuffle(rest);
    Bytes out{0};
    out.insert(out.end(), rest.begin(), rest.end());
    for (std::size_t j = 0; j < paths.size(); j++) {
        out.insert(out.end(), paths[j].begin(), paths[j].end());
        if (!as_nodes)
            continue;
        // The second meeting gives the top context a node: of one entry
        // (compact) on even paths, of two (an entry block) on odd ones.
        Bytes again = paths[j];
        if (j % 2 == 1)
            again.back() = static_cast<std::uint8_t>((again.back() + 1) % FILLER_VALUES);
        out.insert(out.end(), again.begin(), again.end());
    }
    if (out.size() >= BYTES_PER_FLUSH)
        throw std::invalid_argument("the planted contexts must fit before the first flush");
    const std::size_t revisit = std::size_t{lag} * BYTES_PER_FLUSH + REVISIT_OFFSET;
    fill_to(out, revisit, rng);
    for (const Bytes &path : paths)
        out.insert(out.end(), path.begin(), path.end());
    fill_to(out, std::size_t{lag} * BYTES_PER_FLUSH + BYTES_PER_FLUSH / 2, rng);
    return out;
}

Bytes wide_rescale_input(std::size_t units, std::uint64_t seed)
{
    Rng rng{seed};
    Bytes out;
    for (std::size_t u = 0; u < units; u++) {
        out.insert(out.end(), 2, WIDE_SEPARATOR);
        out.push_back(static_cast<std::uint8_t>(rng.below(WIDE_VALUES)));
    }
    for (std::size_t u = 0; u < units; u++) {
        const auto before = static_cast<std::uint8_t>(rng.below(255));
        out.push_back(before >= WIDE_PAD ? static_cast<std::uint8_t>(before + 1) : before);
        out.insert(out.end(), WIDE_PADDING, WIDE_PAD);
    }
    return out;
}

const std::vector<PeriodicInput> &periodic_inputs()
{
    static const std::vector<PeriodicInput> inputs = {
        {"settle-packed-o2", 2, [] { return settle_input(2, PACKED_AGE_WRAP, false, 21); }},
        {"settle-packed-o3", 3, [] { return settle_input(3, PACKED_AGE_WRAP, false, 22); }},
        {"settle-nodes-o2", 2, [] { return settle_input(2, NODE_AGE_WRAP, true, 23); }},
        {"text-1m-o7", 7, [] { return text(std::size_t{1} << 20, 24); }},
        {"wide-rescale-o2", 2, [] { return wide_rescale_input(40000, 25); }},
    };
    return inputs;
}

const PeriodicInput &periodic_input(const std::string &name)
{
    for (const PeriodicInput &input : periodic_inputs()) {
        if (input.name == name)
            return input;
    }
    throw std::invalid_argument("unknown periodic input: " + name);
}

}  // namespace talven_test
