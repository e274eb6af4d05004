// Micro-benchmarks of the operations every byte goes through: the coder's
// narrowing of its interval, and the model's side of a turn (ranges, update,
// advance) on text and on incompressible bytes, without files or coder.
//
//   build/release/bench/micro/talven_micro [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "coder/arith_encoder.h"
#include "model/context_node.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace {

using namespace talven;

void discard(void *, const std::uint8_t *, std::size_t) {}

// Seeded bytes: English-like words, or uniform noise.
std::vector<std::uint8_t> sample(bool text, std::size_t n)
{
    std::mt19937 random(12345);
    static const char *const WORDS[] = {"the ", "of ", "and ", "compress ", "model ", "context ", "order ",
                                        "byte ", "range ", "escape ", "count ", "a ", "in ", "to "};
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < n) {
        if (text) {
            for (const char *c = WORDS[random() % 14]; *c != 0; c++)
                bytes.push_back(static_cast<std::uint8_t>(*c));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    bytes.resize(n);
    return bytes;
}

// encode_range on a repeating set of ranges typical of text (a likely
// symbol, a rarer one, an escape).
void BM_EncodeRange(benchmark::State &state)
{
    BitWriter bits;
    ArithEncoder coder;
    init_bits(bits, ByteSink{nullptr, discard});
    init_coder(coder);
    const CodingRange ranges[] = {{10, 200, 230}, {0, 3, 230}, {200, 230, 230}, {5, 90, 97}};
    std::size_t i = 0;
    for (auto _ : state) {
        const CodingRange &r = ranges[i++ & 3];
        encode_range(coder, bits, r.low_count, r.high_count, r.scale);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeRange);

// The model's side of whole turns: every node visited, escapes excluded,
// the byte learnt, at the given order (argument 0) on text (argument 1 = 1)
// or noise.
void BM_ModelTurns(benchmark::State &state)
{
    const int order = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> input = sample(state.range(1) != 0, 1 << 20);
    for (auto _ : state) {
        Model model;
        model.model_order = order;
        build_model(model);
        for (const std::uint8_t byte : input) {
            for (;;) {
                const NodeRef node = model.active_nodes[model.coding_order];
                compute_cum_counts(model, node);
                const Located located = locate_symbol(model, node, byte, model.coding_order);
                benchmark::DoNotOptimize(located);
                if (located.symbol != ESCAPE) {
                    learn_byte(model, byte, located.index);
                    break;
                }
                exclude_offered(model, node);
                model.coding_order--;
            }
        }
        destroy_model(model);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ModelTurns)->ArgsProduct({{1, 3, 5, 7}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
