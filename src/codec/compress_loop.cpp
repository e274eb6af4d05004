#include "codec/compress_loop.h"

#include "codec/flush_trigger.h"
#include "codec/progress.h"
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
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const Located located = locate_symbol(model, node, symbol, model.coding_order);
        encode_range(coder, bits, located.range.low_count, located.range.high_count, located.range.scale);
        if (located.symbol != ESCAPE)
            return located.index;
        exclude_offered(model, node);
        model.coding_order--;
    }
}

void compress_stream(Model &model, ByteReader &input, ArithEncoder &coder, BitWriter &bits, std::FILE *report)
{
    FlushTrigger trigger;
    for (;;) {
        if (count_turn(trigger)) {
            const auto input_position = static_cast<std::int64_t>(input.consumed);
            report_progress(report, input_position, output_estimate(coder, bits));
            check_ratio(trigger, input_position, output_estimate(coder, bits), report);
        }
        int symbol = FLUSH_SYMBOL;
        if (!trigger.flush_pending) {
            const int byte = read_byte(input);
            symbol = byte < 0 ? END_SYMBOL : byte;
        }
        const int coded_index = encode_symbol(model, coder, bits, symbol);
        if (symbol == END_SYMBOL)
            break;
        if (symbol == FLUSH_SYMBOL)
            trigger.flush_pending = false;
        learn_symbol(model, symbol, coded_index);
    }
    finish_encoding(coder, bits);
    drain_bits(bits);
    report_progress(report, static_cast<std::int64_t>(input.consumed), output_estimate(coder, bits));
    if (report != nullptr)
        std::fputs("\n", report);
}

}  // namespace talven
