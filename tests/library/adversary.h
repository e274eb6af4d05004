// The compressor driven turn by turn with the bits of every turn measured,
// and an adversary that reads the model before every byte and picks the
// byte that costs most: inputs that make every order escape as
// expensively as it can.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/compress_loop.h"
#include "coder/arith_encoder.h"
#include "support/bytes.h"
#include "support/datagen.h"
#include "support/memory_streams.h"
#include "model/context_view.h"  // entry_count, settled_entry, shorter_context

namespace talven_test {

struct TurnByTurn {
    talven::Model model;
    talven::ArithEncoder coder;
    talven::BitWriter bits;
    talven::CompressTurns turns{model, coder, bits, nullptr};
    std::int64_t consumed = 0;
    double worst_byte_turn = 0;   // the most bits a byte turn put
    double worst_event_turn = 0;  // the same for flush and end turns
    std::uint64_t flushes = 0;

    explicit TurnByTurn(int order)
    {
        model.model_order = order;
        talven::build_model(model);
        talven::init_bits(bits, discard_sink());
        talven::init_coder(coder);
    }
    ~TurnByTurn() { talven::destroy_model(model); }

    // Shifts so far: the bits put and the deferred ones.
    std::int64_t shifts() const
    {
        const auto used = 8 - static_cast<std::int64_t>(std::bit_width(bits.out_mask));
        return static_cast<std::int64_t>(bits.bytes_handed + bits.out_cursor) * 8 + used + coder.pending_bits;
    }

    void code(int symbol, double &worst)
    {
        const std::int64_t before = shifts();
        talven::code_compress_turn(turns, symbol);
        worst = std::max(worst, double(shifts() - before));
    }

    // Begins a turn, coding the flushes the ratio check asks for first.
    void begin()
    {
        while (talven::begin_compress_turn(turns, consumed)) {
            code(talven::FLUSH_SYMBOL, worst_event_turn);
            flushes++;
        }
    }

    void byte(std::uint8_t b)
    {
        code(b, worst_byte_turn);
        consumed++;
    }

    // Ends the stream; its size in bytes.
    std::uint64_t end()
    {
        begin();
        code(talven::END_SYMBOL, worst_event_turn);
        talven::finish_compress(turns, consumed);
        return bits.bytes_handed;
    }
};

// The bits each byte value would cost in the model's present state, all
// 256 at once (before the turn: no exclusion yet). A read-only estimate
// for the adversary: it ignores the halving of a node at the scale limit.
// Between turns only the top context is sure to be current: the ones below
// are its chain of shorter nodes. It reads the model through its read-only
// view (model/context_view.h), whatever the storage.
inline std::vector<double> costs_now(const talven::Model &model)
{
    std::vector<double> cost(256, 0.0);
    std::vector<bool> settled(256, false), excluded(256, false);
    int excluded_count = 0;
    talven::NodeRef lower = model.model_order >= 0 ? model.active_nodes[model.model_order] : talven::NO_NODE;
    for (int k = model.model_order; k >= 0; k--) {
        const talven::NodeRef ref = lower;
        if (ref == talven::NO_NODE)
            continue;
        lower = talven::shorter_context(model, ref);
        const int entries = talven::entry_count(model, ref);
        if (entries == 0)
            continue;
        const auto entry = [&](int i) { return talven::settled_entry(model, ref, i); };
        unsigned largest = 0, total = 0;
        for (int i = 0; i < entries; i++) {
            largest = std::max(largest, unsigned{entry(i).count});
            if (!excluded[entry(i).symbol])
                total += entry(i).count;
        }
        if (largest == 0)
            continue;
        const auto t = static_cast<unsigned>(entries - 1);
        const unsigned escape = ((256 - t) * t / 256) / largest + 1;
        const double scale = total + escape;
        for (int i = 0; i < entries; i++) {
            const unsigned b = entry(i).symbol;
            if (!settled[b] && !excluded[b] && entry(i).count != 0) {
                cost[b] += std::log2(scale / entry(i).count);
                settled[b] = true;
            }
        }
        for (unsigned b = 0; b < 256; b++) {
            if (!settled[b])
                cost[b] += std::log2(scale / escape);
        }
        // Every entry with a count but the last is excluded below.
        for (int i = 0; i < entries - 1; i++) {
            if (entry(i).count != 0 && !excluded[entry(i).symbol]) {
                excluded[entry(i).symbol] = true;
                excluded_count++;
            }
        }
    }
    for (unsigned b = 0; b < 256; b++) {
        if (!settled[b])
            cost[b] += std::log2(256.0 - excluded_count + 1);
    }
    return cost;
}

struct Adversarial {
    Bytes input;
    std::uint64_t compressed_nbytes;
    double worst_byte_turn;
    double worst_event_turn;
};

// Before each byte, reads the model and picks the byte that costs most (a
// random one `explore_percent` of the time, so that the contexts keep
// changing). With `costliest_percent` below 100 it picks the byte that
// costs least the rest of the time: that builds up counts in a few
// contexts, so that the escapes from them cost more when they come.
inline Adversarial greedy_adversary(int order, std::size_t nbytes, std::uint64_t seed, unsigned explore_percent,
                                    unsigned costliest_percent = 100)
{
    Rng random{seed};
    auto run = std::make_unique<TurnByTurn>(order);
    Adversarial result;
    for (std::size_t i = 0; i < nbytes; i++) {
        run->begin();
        std::uint8_t b;
        if (random.below(100) < explore_percent) {
            b = random.byte();
        } else {
            const std::vector<double> cost = costs_now(run->model);
            const bool costliest = random.below(100) < costliest_percent;
            const double target = costliest ? *std::max_element(cost.begin(), cost.end())
                                            : *std::min_element(cost.begin(), cost.end());
            std::vector<std::uint8_t> candidates;
            for (unsigned v = 0; v < 256; v++) {
                if (std::abs(cost[v] - target) < 1e-9)
                    candidates.push_back(static_cast<std::uint8_t>(v));
            }
            b = candidates[random.below(static_cast<std::uint32_t>(candidates.size()))];
        }
        run->byte(b);
        result.input.push_back(b);
    }
    result.compressed_nbytes = run->end();
    result.worst_byte_turn = run->worst_byte_turn;
    result.worst_event_turn = run->worst_event_turn;
    return result;
}

}  // namespace talven_test
