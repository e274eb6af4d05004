// untalven accepts exactly the streams talven can write: whenever the
// decoder accepts a stream at an order, compressing its output at that order
// gives the stream back, byte for byte. Each way a stream can be one the
// compressor never writes is rejected with its own message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/decompress_loop.h"
#include "model/context_node.h"
#include "stream_script.h"
#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/synthetic_inputs.h"

namespace talven_test {
namespace {

using talven::END_SYMBOL;
using talven::FLUSH_SYMBOL;

// A decoded stream that expands more than this per compressed byte is not
// one the compressor can write: a byte costs at least 1/177 of a bit.
constexpr std::size_t MAX_EXPANSION = 2048;

DecodeResult decode(const Bytes &stream, int order)
{
    return decompress_bytes(stream, order, MAX_EXPANSION * (stream.size() + 2));
}

// ---------------------------------------------------------------------------
// The property, over seeded damage of small valid streams.

// CODE_BELOW is damage at the level of the coded events: one byte coded at a
// lower order than the compressor would use, the stream otherwise faithful.
enum class Damage { FLIP_BIT, TRUNCATE, APPEND, OVERWRITE_BYTE, INSERT_BYTE, DELETE_BYTE, RANDOM_STREAM, CODE_BELOW, NONE };
constexpr int DAMAGE_KINDS = 9;

Bytes small_input(Rng &rng)
{
    switch (rng.below(4)) {
    case 0: {
        Bytes b = make_synthetic("text", 3, rng.next());
        b.resize(rng.below(700));
        return b;
    }
    case 1: {
        Bytes b(rng.below(600));
        for (auto &x : b)
            x = rng.byte();
        return b;
    }
    case 2:
        return Bytes(rng.below(3000), static_cast<std::uint8_t>(rng.below(3)));
    default: {
        Bytes b(rng.below(40));
        for (auto &x : b)
            x = static_cast<std::uint8_t>('a' + rng.below(3));
        return b;
    }
    }
}

Bytes damage(Bytes stream, Damage kind, Rng &rng)
{
    const auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::size_t{rng.below(static_cast<std::uint32_t>(n))}; };
    switch (kind) {
    case Damage::FLIP_BIT:
        if (!stream.empty()) {
            const std::size_t bit = pick(stream.size() * 8);
            stream[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
        break;
    case Damage::TRUNCATE:
        stream.resize(pick(stream.size()));
        break;
    case Damage::APPEND:
        for (std::uint32_t n = 1 + rng.below(3); n > 0; n--)
            stream.push_back(rng.below(2) ? 0 : rng.byte());
        break;
    case Damage::OVERWRITE_BYTE:
        if (!stream.empty())
            stream[pick(stream.size())] = rng.byte();
        break;
    case Damage::INSERT_BYTE:
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(pick(stream.size() + 1)), rng.byte());
        break;
    case Damage::DELETE_BYTE:
        if (!stream.empty())
            stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(pick(stream.size())));
        break;
    case Damage::RANDOM_STREAM:
        stream.resize(rng.below(12));
        for (auto &b : stream)
            b = rng.byte();
        break;
    case Damage::CODE_BELOW:
    case Damage::NONE:
        break;
    }
    return stream;
}

// A script codes no flush, so it stays within the turns before the first
// ratio check (turn 256, which the 255th byte would reach).
constexpr std::size_t SCRIPT_TURNS = 254;

// The input's stream with one byte coded at a random lower order (or at
// its own order, by chance), where the script can code it there at all;
// the undamaged stream otherwise.
Bytes code_one_byte_below(const Bytes &input, int order, Rng &rng)
{
    if (input.empty() || order < 0)
        return compress_bytes(input, order);
    constexpr int ATTEMPTS = 8;
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        std::vector<ScriptStep> steps = plain_steps(input);
        steps[rng.below(static_cast<std::uint32_t>(input.size()))].at_order =
            talven::UNIFORM_ORDER + static_cast<int>(rng.below(static_cast<std::uint32_t>(order + 1)));
        try {
            return encode_script(order, steps);
        } catch (const std::logic_error &) {
            // that node cannot code that byte: try another place
        }
    }
    return compress_bytes(input, order);
}

TEST(Acceptance, EveryAcceptedStreamIsWhatTheCompressorWritesForItsOutput)
{
    constexpr int TRIALS = 6000;
    Rng rng{20240611};
    int accepted_damaged = 0, accepted_other_order = 0, rejected = 0;
    for (int trial = 0; trial < TRIALS; trial++) {
        const auto kind = static_cast<Damage>(rng.below(DAMAGE_KINDS));
        Bytes input = small_input(rng);
        if (kind == Damage::CODE_BELOW && input.size() > SCRIPT_TURNS)
            input.resize(SCRIPT_TURNS);
        const int written_order = talven::MIN_ORDER + static_cast<int>(rng.below(9));
        const Bytes original = compress_bytes(input, written_order);
        const Bytes stream = kind == Damage::CODE_BELOW ? code_one_byte_below(input, written_order, rng)
                                                        : damage(original, kind, rng);
        const int read_order = rng.below(3) == 0 ? talven::MIN_ORDER + static_cast<int>(rng.below(9)) : written_order;

        const DecodeResult result = decode(stream, read_order);
        ASSERT_TRUE(result.untouched_poison) << "trial " << trial;
        if (!result.accepted) {
            ASSERT_NE(result.failure, SINK_OVERRUN) << "trial " << trial;
            rejected++;
            continue;
        }
        ASSERT_EQ(compress_bytes(result.output, read_order), stream)
            << "trial " << trial << ": accepted at order " << read_order << " a stream written at order "
            << written_order << " with damage " << static_cast<int>(kind) << ", input " << input.size()
            << " bytes, output " << result.output.size() << " bytes";
        if (stream != original)
            accepted_damaged++;
        else if (read_order != written_order)
            accepted_other_order++;
    }
    // Not vacuous: both kinds of acceptance of a stream that was not the
    // one written for that order, and plenty of rejections.
    EXPECT_GT(accepted_damaged, 0);
    EXPECT_GT(accepted_other_order, 0);
    EXPECT_GT(rejected, TRIALS / 2);
    std::printf("accepted damaged %d, accepted at another order %d, rejected %d\n", accepted_damaged,
                accepted_other_order, rejected);
}


// ---------------------------------------------------------------------------
// Streams made with the compressor's own pieces, each wrong in one place.

// The fault's steps, then enough ordinary bytes that the decoder meets the
// fault well before the end of the file (a fault met while it reads past
// the end is reported as a truncation), then the end.
std::vector<ScriptStep> with_end(std::vector<ScriptStep> steps)
{
    for (const char *c = "and then some more ordinary text follows the fault"; *c != '\0'; c++)
        steps.push_back({static_cast<std::uint8_t>(*c)});
    steps.push_back({END_SYMBOL});
    return steps;
}

std::vector<ScriptStep> bytes_then(const Bytes &input, std::vector<ScriptStep> more)
{
    std::vector<ScriptStep> steps;
    for (std::uint8_t b : input)
        steps.push_back({b});
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

Bytes seeded(const char *name, std::size_t n, std::uint64_t seed)
{
    Bytes b = make_synthetic(name, 3, seed);
    b.resize(n);
    return b;
}

struct ScriptCase {
    const char *name;
    std::vector<ScriptStep> steps;
    const char *failure;
    int min_order = talven::MIN_ORDER;  // the orders where the step is a fault
    int max_order = talven::MAX_ORDER;
};

std::vector<ScriptCase> wrong_streams()
{
    const Bytes text_255 = seeded("text", 255, 7);      // compresses well: no flush at turn 256
    const Bytes random_255 = seeded("random", 255, 7);  // a flush is due at turn 256
    return {
        {"flush on a turn without a check", with_end(bytes_then(seeded("text", 10, 3), {{FLUSH_SYMBOL}})),
         talven::MISPLACED_FLUSH},
        // Order -1 codes every byte in 8 bits or more, so its check always
        // asks for a flush.
        {"flush on a check turn that asks for none", with_end(bytes_then(text_255, {{FLUSH_SYMBOL}})),
         talven::MISPLACED_FLUSH, 0},
        {"no flush where one is due", with_end(bytes_then(random_255, {{'x'}})), talven::MISPLACED_FLUSH},
        {"the end where a flush is due", bytes_then(random_255, {{END_SYMBOL}}), talven::MISPLACED_FLUSH},
        {"the flush at its turn, then a second one",
         with_end(bytes_then(random_255, {{FLUSH_SYMBOL}, {FLUSH_SYMBOL}})), talven::MISPLACED_FLUSH},
        {"an escape from control_node at the start", with_end({{ESCAPE_EVENT}}), talven::IMPOSSIBLE_ESCAPE},
        {"an escape from control_node after bytes", with_end(bytes_then(seeded("text", 50, 4), {{ESCAPE_EVENT}})),
         talven::IMPOSSIBLE_ESCAPE},
        // The last entry of a node is never excluded, so a byte that a higher
        // order predicts may still be offered by the lower ones; coding it
        // there is a stream the compressor never writes. After one zero
        // byte every context's node holds just {0: 1}.
        {"a byte coded in uniform_node although every context predicts it",
         with_end({{0}, {0, talven::UNIFORM_ORDER}}), talven::ESCAPE_PAST_SYMBOL, 0},
        {"a byte coded at order 0 although the higher orders predict it", with_end({{0}, {0, 0}}),
         talven::ESCAPE_PAST_SYMBOL, 1},
        // After a b a c a, the node of context a holds b and then c: c is
        // its last entry, so order 0 offers it too.
        {"the last entry of a node coded one order lower",
         with_end(bytes_then({'a', 'b', 'a', 'c', 'a'}, {{'c', 0}})), talven::ESCAPE_PAST_SYMBOL, 1, 1},
    };
}

TEST(Acceptance, StreamsTheCompressorNeverWritesAreRejectedWithTheirReason)
{
    for (const ScriptCase &c : wrong_streams()) {
        for (int order = c.min_order; order <= c.max_order; order++) {
            const Bytes stream = encode_script(order, c.steps);
            const DecodeResult result = decode(stream, order);
            EXPECT_FALSE(result.accepted) << c.name << " at order " << order;
            EXPECT_EQ(result.failure, c.failure) << c.name << " at order " << order;
        }
    }
}

TEST(Acceptance, TheScriptsWithoutTheirFaultAreWhatTheCompressorWrites)
{
    // The scripts above with the fault taken out: the flush placed where
    // the check asks for it, every byte coded naturally. They give exactly
    // talven's bytes and decode, so the rejections above come from the
    // faults alone.
    const std::vector<std::pair<std::vector<ScriptStep>, int>> repaired = {
        {with_end(bytes_then(seeded("random", 255, 7), {{FLUSH_SYMBOL}, {'x'}})), talven::MIN_ORDER},
        {with_end(bytes_then(seeded("text", 255, 7), {{'x'}})), 0},  // order -1 flushes at 256 turns
        {with_end({{0}, {0}}), talven::MIN_ORDER},
        {with_end(bytes_then({'a', 'b', 'a', 'c', 'a'}, {{'c'}})), talven::MIN_ORDER},
    };
    for (const auto &[steps, min_order] : repaired) {
        Bytes bytes;
        for (const ScriptStep &step : steps) {
            if (step.symbol >= 0)
                bytes.push_back(static_cast<std::uint8_t>(step.symbol));
        }
        for (int order = min_order; order <= talven::MAX_ORDER; order++) {
            const Bytes stream = encode_script(order, steps);
            EXPECT_EQ(stream, compress_bytes(bytes, order)) << order;
            const DecodeResult result = decode(stream, order);
            EXPECT_TRUE(result.accepted) << order << ": " << result.failure;
            EXPECT_EQ(result.output, bytes) << order;
        }
    }
}

// ---------------------------------------------------------------------------
// Whole streams damaged at their ends, and read with the wrong order.

struct EndDamage {
    const char *name;
    Bytes (*apply)(const Bytes &);
    const char *failure;
};

const EndDamage END_DAMAGE[] = {
    {"empty file", [](const Bytes &) { return Bytes{}; }, talven::TRUNCATED_STREAM},
    {"first byte only", [](const Bytes &s) { return Bytes(s.begin(), s.begin() + 1); }, talven::TRUNCATED_STREAM},
    {"first half", [](const Bytes &s) { return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2)); },
     talven::TRUNCATED_STREAM},
    {"last byte cut", [](const Bytes &s) { return Bytes(s.begin(), s.end() - 1); }, talven::TRUNCATED_STREAM},
    {"0x00 appended", [](const Bytes &s) { Bytes t = s; t.push_back(0x00); return t; }, talven::BAD_STREAM_END},
    {"0xFF appended", [](const Bytes &s) { Bytes t = s; t.push_back(0xFF); return t; }, talven::BAD_STREAM_END},
    {"a block of zeros appended", [](const Bytes &s) { Bytes t = s; t.resize(t.size() + 300, 0); return t; },
     talven::BAD_STREAM_END},
};

TEST(Acceptance, TruncatedStreamsAndBytesAfterTheEndAreRejected)
{
    for (int order = talven::MIN_ORDER; order <= talven::MAX_ORDER; order++) {
        const Bytes stream = compress_bytes(seeded("text", 2000, 11), order);
        for (const EndDamage &d : END_DAMAGE) {
            const DecodeResult result = decode(d.apply(stream), order);
            EXPECT_FALSE(result.accepted) << d.name << " at order " << order;
            EXPECT_EQ(result.failure, d.failure) << d.name << " at order " << order;
            EXPECT_TRUE(result.untouched_poison) << d.name << " at order " << order;
        }
    }
}

TEST(Acceptance, AStreamReadWithAnotherOrderIsRejectedOrIsThatOrdersStream)
{
    const std::vector<Bytes> inputs = {seeded("text", 3000, 12), seeded("random", 600, 12), Bytes(1000, 'z'),
                                       Bytes{'a', 'b', 'a', 'b'}, Bytes{0x41}, Bytes{}};
    int rejected = 0;
    for (const Bytes &input : inputs) {
        for (int written = talven::MIN_ORDER; written <= talven::MAX_ORDER; written++) {
            const Bytes stream = compress_bytes(input, written);
            for (int read = talven::MIN_ORDER; read <= talven::MAX_ORDER; read++) {
                const DecodeResult result = decode(stream, read);
                if (result.accepted)
                    EXPECT_EQ(compress_bytes(result.output, read), stream) << written << " read as " << read;
                else
                    rejected++;
            }
        }
    }
    // The long inputs are rejected at every other order.
    EXPECT_GE(rejected, 3 * 9 * 8);
}

}  // namespace
}  // namespace talven_test
