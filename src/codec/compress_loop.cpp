#include "codec/compress_loop.h"

#include "coder/coder_interval.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven {

// The model halves a node before its scale reaches RESCALE_LIMIT, and that
// is what keeps every range within what the coder accepts: the two limits
// are one fact, seen from each side.
static_assert(RESCALE_LIMIT == LARGEST_SCALE + 1, "every scale the model makes is one the coder takes");

int encode_symbol(Model &model, ArithEncoder &coder, BitWriter &bits, int symbol)
{
    // The first node of the turn, where nothing is excluded yet: the short
    // path whenever it is a narrow tree node.
    if (const NodeRef node = model.active_nodes[model.coding_order]; short_first_node(model, node)) {
        const Located located = locate_first_symbol(model, node, symbol);
        encode_range(coder, bits, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE)
            return located.index;
        exclude_offered(model, node);
        descend_order(model);
    }
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const Located located = locate_symbol(model, node, symbol, model.coding_order);
        // A node whose counts are all 0 escapes, and the byte's update
        // will add it there and move it to the front, children slot too:
        // random data meets such a node at order 2 on nearly every byte,
        // cold. Its slots are asked for now, to arrive by the update.
        if (located.range.scale == 1)
            prefetch_children(model, node);
        encode_range(coder, bits, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE)
            return located.index;
        exclude_offered(model, node);
        descend_order(model);
    }
}

void finish_compress(CompressTurns &turns, std::int64_t input_nbytes)
{
    finish_encoding(turns.coder, turns.bits);
    drain_bits(turns.bits);
    report_progress(turns.report, input_nbytes, output_estimate(turns.coder, turns.bits));
    if (turns.report != nullptr)
        std::fputs("\n", turns.report);
}

void compress_stream(Model &model, ByteReader &input, ArithEncoder &coder, BitWriter &bits, std::FILE *report)
{
    CompressTurns turns{model, coder, bits, report};
    for (;;) {
        int symbol = FLUSH_SYMBOL;
        if (!begin_compress_turn(turns, static_cast<std::int64_t>(input.consumed))) {
            const int byte = read_byte(input);
            symbol = byte < 0 ? END_SYMBOL : byte;
        }
        code_compress_turn(turns, symbol);
        if (symbol == END_SYMBOL)
            break;
    }
    finish_compress(turns, static_cast<std::int64_t>(input.consumed));
}

}  // namespace talven
