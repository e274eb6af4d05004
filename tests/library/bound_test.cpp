// talven_compress_bound(): its derivation recomputed from the model's
// limits, each turn's bits checked against the per-turn figures it rests
// on, and the bound itself checked on random inputs and on inputs made to
// escape as expensively as the model lets them (a greedy adversary that
// reads the model's counts before every byte, then a search that mutates
// its output), with the margin printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "talven/talven.h"

#include "codec/compress_loop.h"
#include "coder/arith_encoder.h"
#include "adversary.h"
#include "support/bytes.h"
#include "support/datagen.h"
#include "model/context_node.h"
#include "model/symbol_ranges.h"

namespace {

using talven_test::Adversarial;
using talven_test::Bytes;
using talven_test::greedy_adversary;
using talven_test::Rng;
using talven_test::TurnByTurn;

// ---------------------------------------------------------------------------
// The derivation (see the comment above talven_compress_bound() in
// src/library/library.cpp), computed afresh in floating point.

constexpr double SMALLEST_WIDTH = 16385;  // 2^14 + 1: the narrowest interval between events
constexpr unsigned LARGEST_SCALE = talven::RESCALE_LIMIT - 1;
constexpr unsigned LARGEST_COUNT = 254;   // a count reaching 255 halves its node at once
constexpr int TREE_ORDERS = talven::MAX_ORDER + 1;  // orders 0..7

// Bits an event of odds R = s / c can put, its coder loss included.
double event_bits(double odds) { return std::log2(odds) + std::log2(1 + 1 / std::floor(SMALLEST_WIDTH / odds)); }

// An escape from a tree node with m byte values of nonzero count.
double escape_bits(int m) { return event_bits(std::min<double>(LARGEST_SCALE, 1.0 + LARGEST_COUNT * m)); }

// The most the eight tree escapes can cost together when their m add up to
// at most `values`.
double tree_escapes_bits(int values)
{
    std::vector<double> best(values + 1, 0.0);
    for (int k = 0; k < TREE_ORDERS; k++) {
        std::vector<double> next(values + 1, 0.0);
        for (int used = 0; used <= values; used++) {
            for (int m = 0; m <= std::min(used, 255); m++)
                next[used] = std::max(next[used], best[used - m] + escape_bits(m));
        }
        best = next;
    }
    return best[values];
}

struct Figures {
    double byte_turn;   // bits a byte turn can put
    double event_turn;  // bits a flush or end turn can put
};

Figures derived_figures(double uniform_odds, double control_odds)
{
    // A byte: 255 other values, each higher node's last entry counted again.
    const double byte_turn = tree_escapes_bits(255 + TREE_ORDERS - 1) + event_bits(uniform_odds);
    // An event: all 256 values may be in the tree; uniform_node escapes.
    const double event_turn =
        tree_escapes_bits(256 + TREE_ORDERS - 1) + event_bits(uniform_odds) + event_bits(control_odds);
    return {byte_turn, event_turn};
}

// The bound those figures give for n bytes, in floating point.
double derived_bound(double n, const Figures &figures)
{
    const double flushes = std::floor((n + 1) / 255);
    const double shifts = std::floor(n * figures.byte_turn + (flushes + 1) * figures.event_turn);
    return std::floor((shifts + 2) / 8) + 1;
}

// The odds the derivation assumes for the two fixed nodes, read off a
// model: uniform_node with nothing excluded (1 in 257), control_node's
// events (1 in 3).
struct FixedOdds {
    double uniform;
    double control_flush;
    double control_end;
};

FixedOdds odds_of_fixed_nodes()
{
    talven::Model model;
    model.model_order = 3;
    talven::build_model(model);
    FixedOdds odds{};
    model.coding_order = talven::UNIFORM_ORDER;
    talven::compute_cum_counts(model, model.uniform_node);
    const talven::Located byte = talven::locate_symbol(model, model.uniform_node, 'e', talven::UNIFORM_ORDER);
    odds.uniform = double(byte.range.scale) / (byte.range.high_count - byte.range.low_count);
    model.coding_order = talven::CONTROL_ORDER;
    talven::compute_cum_counts(model, model.control_node);
    for (const int event : {talven::FLUSH_SYMBOL, talven::END_SYMBOL}) {
        const talven::Located located =
            talven::locate_symbol(model, model.control_node, event, talven::CONTROL_ORDER);
        const double o = double(located.range.scale) / (located.range.high_count - located.range.low_count);
        (event == talven::FLUSH_SYMBOL ? odds.control_flush : odds.control_end) = o;
    }
    talven::destroy_model(model);
    return odds;
}

// The library's bound is the derivation's, rounded up by no more than its
// 1/1024-bit units allow, and the fixed nodes are as the derivation says.
TEST(CompressBound, IsTheDerivationsBound)
{
    const FixedOdds odds = odds_of_fixed_nodes();
    EXPECT_EQ(odds.uniform, 257.0);
    EXPECT_EQ(odds.control_flush, 3.0);
    EXPECT_EQ(odds.control_end, 3.0);
    const Figures figures = derived_figures(odds.uniform, std::max(odds.control_flush, odds.control_end));
    std::printf("derived: a byte turn puts at most %.4f bits, a flush or end turn %.4f\n", figures.byte_turn,
                figures.event_turn);
    for (const double n : {0.0, 1.0, 2.0, 254.0, 255.0, 256.0, 1000.0, 65536.0, 1e6, 1e9, 1e12}) {
        SCOPED_TRACE(n);
        const double library = double(talven_compress_bound(static_cast<std::size_t>(n)));
        const double derived = derived_bound(n, figures);
        EXPECT_GE(library, derived);
        // Each constant is rounded up by under 1/1024 bit.
        EXPECT_LE(library, derived + 1 + (n + n / 255 + 2) / 1024 / 8);
    }
}

std::uint64_t compressed_size(const Bytes &input, int order)
{
    std::vector<std::uint8_t> out(talven_compress_bound(input.size()));
    const talven_result result = talven_compress_buffer(input.data(), input.size(), out.data(), out.size(), order);
    EXPECT_EQ(result.status, TALVEN_OK) << result.message;
    return result.output_nbytes;
}

// The figures per turn hold turn by turn: a turn puts at most its figure
// plus 2 bits (the widths before and after it lie within a factor of 4,
// which the telescoping over a whole run absorbs).
TEST(CompressBound, EveryTurnStaysWithinItsFigure)
{
    const FixedOdds odds = odds_of_fixed_nodes();
    const Figures figures = derived_figures(odds.uniform, odds.control_flush);
    double worst_byte = 0, worst_event = 0;
    for (int order = talven::MIN_ORDER; order <= talven::MAX_ORDER; order++) {
        for (const unsigned explore : {0u, 10u}) {
            for (const unsigned costliest : {100u, 10u, 3u}) {
                const Adversarial a = greedy_adversary(order, 6000, 100 + order, explore, costliest);
                worst_byte = std::max(worst_byte, a.worst_byte_turn);
                worst_event = std::max(worst_event, a.worst_event_turn);
            }
        }
        auto run = std::make_unique<TurnByTurn>(order);
        for (const std::uint8_t b : talven_test::text_noise_text(20000, 5 + order)) {
            run->begin();
            run->byte(b);
        }
        run->end();
        worst_byte = std::max(worst_byte, run->worst_byte_turn);
        worst_event = std::max(worst_event, run->worst_event_turn);
    }
    std::printf("the costliest byte turn found put %.0f bits (figure %.2f), the costliest event turn %.0f (%.2f)\n",
                worst_byte, figures.byte_turn, worst_event, figures.event_turn);
    EXPECT_LE(worst_byte, figures.byte_turn + 2);
    EXPECT_LE(worst_event, figures.event_turn + 2);
    EXPECT_GT(worst_byte, 32) << "the adversary never made a byte escape expensively: it tests nothing";
}

// Random bytes of many lengths at every order: below the bound, and
// growing by about 30 % at order 3.
TEST(CompressBound, HoldsForRandomBytes)
{
    double closest = 0;
    for (int order = talven::MIN_ORDER; order <= talven::MAX_ORDER; order++) {
        for (const std::size_t n : {0u, 1u, 2u, 100u, 255u, 256u, 1000u, 40000u}) {
            const Bytes input = talven_test::random_bytes(n, 1000 + n + order);
            const std::uint64_t size = compressed_size(input, order);
            const std::size_t bound = talven_compress_bound(n);
            EXPECT_LE(size, bound) << n << " bytes at order " << order;
            closest = std::max(closest, double(size) / double(bound));
        }
    }
    const Bytes noise = talven_test::random_bytes(100000, 77);
    const double growth = double(compressed_size(noise, 3)) / double(noise.size());
    std::printf("random bytes: at most %.3f of the bound; at order 3 they grow to %.3f of their size\n", closest,
                growth);
    EXPECT_GT(growth, 1.1);
    EXPECT_LT(growth, 1.5);
}

// The greedy adversary at every order, then a search that mutates its
// output and keeps what compresses worse: still below the bound.
TEST(CompressBound, HoldsForAdversarialInputs)
{
    Rng random{4242};
    double worst_growth = 0;
    int worst_order = 0;
    for (int order = talven::MIN_ORDER; order <= talven::MAX_ORDER; order++) {
        Adversarial best{};
        double best_growth = 0;
        for (const unsigned explore : {0u, 25u}) {
            for (const std::size_t n : {300u, 3000u}) {
                const Adversarial a = greedy_adversary(order, n, 7 * order + explore + n, explore);
                EXPECT_LE(a.compressed_nbytes, talven_compress_bound(n));
                EXPECT_EQ(a.compressed_nbytes, compressed_size(a.input, order)) << "the turn-by-turn run is not talven's";
                const double growth = double(a.compressed_nbytes) / double(n);
                if (growth > best_growth) {
                    best_growth = growth;
                    best = a;
                }
            }
        }
        // Mutate the worst input found: overwrite a stretch with random
        // bytes or with a copy of another stretch; keep what grows.
        Bytes input = best.input;
        std::uint64_t size = best.compressed_nbytes;
        for (int step = 0; step < 100; step++) {
            Bytes candidate = input;
            const std::size_t n = candidate.size();
            const std::size_t at = random.below(static_cast<std::uint32_t>(n));
            const std::size_t length = std::min<std::size_t>(1 + random.below(32), n - at);
            if (random.below(2) == 0) {
                for (std::size_t i = 0; i < length; i++)
                    candidate[at + i] = random.byte();
            } else {
                const std::size_t from = random.below(static_cast<std::uint32_t>(n - length + 1));
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(from), length,
                            candidate.begin() + static_cast<std::ptrdiff_t>(at));
            }
            const std::uint64_t candidate_size = compressed_size(candidate, order);
            if (candidate_size >= size) {
                input = candidate;
                size = candidate_size;
            }
        }
        const std::size_t bound = talven_compress_bound(input.size());
        EXPECT_LE(size, bound) << "order " << order;
        const double growth = double(size) / double(input.size());
        std::printf("order %d: the worst input found, %zu bytes, compresses to %llu (%.2f times its size); "
                    "the bound is %zu, %.1f times that\n",
                    order, input.size(), static_cast<unsigned long long>(size), growth, bound,
                    double(bound) / double(size));
        if (growth > worst_growth) {
            worst_growth = growth;
            worst_order = order;
        }
    }
    std::printf("worst growth found: %.2f times at order %d; the bound allows %.2f\n", worst_growth, worst_order,
                double(talven_compress_bound(3000)) / 3000);
    EXPECT_GT(worst_growth, 1.5) << "the adversary did no better than random bytes: it tests nothing";
}

}  // namespace
