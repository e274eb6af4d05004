/*
 * Feeds the input through the model and the coder one turn at a time: choose a symbol, code it
 * down the orders until a node holds it, then teach the model. A map of top-order nodes carries an
 * expected total from one visit to the next, so that a drop shows up as a halving.
 */
#include "traced_compress.h"

#include "support/memory_streams.h"

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "coder/arith_encoder.h"
#include "codec/flush_trigger.h"
#include "codec/progress.h"
#include "model/context_node.h"
#include "model/model_aging.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven_test {

namespace {

using NodeHandle = std::remove_cvref_t<decltype(std::declval<talven::Model &>().active_nodes[0])>;

// What the trace expects of a top-order node at its next visit.
struct Expectation {
    unsigned least_total;
    int flushes_seen;
};

}  // namespace

CompressTrace traced_compress(const Bytes &input, int order)
{
    CompressTrace trace;
    talven::Model model;
    model.model_order = order;
    talven::build_model(model);
    MemorySink sink;
    auto bits = std::make_unique<talven::BitWriter>();
    talven::init_bits(*bits, byte_sink(sink));
    talven::ArithEncoder coder;
    talven::init_coder(coder);
    talven::FlushTrigger trigger;
    std::map<NodeHandle, Expectation> top_nodes;
    std::size_t consumed = 0;
    for (;;) {
        // The check comes before the symbol is chosen, so a flush it asks for takes this same
        // turn. consumed covers earlier turns only: at turn 256, with no flush before, it is 255.
        if (talven::count_turn(trigger))
            talven::check_ratio(trigger, static_cast<std::int64_t>(consumed), talven::output_estimate(coder, *bits),
                                nullptr);
        int symbol = talven::FLUSH_SYMBOL;
        if (!trigger.flush_pending)
            symbol = consumed < input.size() ? input[consumed++] : talven::END_SYMBOL;

        // encode_symbol(), watching the first node of the turn.
        for (;;) {
            const NodeHandle node = model.active_nodes[model.coding_order];
            talven::compute_cum_counts(model, node);
            const std::uint16_t *cum = model.cum_counts;
            if (cum[0] > trace.largest_scale)
                trace.largest_scale = cum[0];
            // The staging node holds a different context, met for the
            // first time, at each visit: nothing to compare it with.
            if (model.coding_order == order && order >= 0 && node != model.staging) {
                const auto seen = top_nodes.find(node);
                if (seen != top_nodes.end() && seen->second.flushes_seen == trace.flushes &&
                    cum[1] < seen->second.least_total)
                    trace.halvings++;
                // A byte coded at total 40 sets least_total to 41, so finding 41 next time passes
                // and finding 21 counts as a halving. A flush turn stores the flush count from
                // before its own increment, which voids the entry at the next visit.
                top_nodes[node] = Expectation{cum[1] + (symbol >= 0 ? 1u : 0u), trace.flushes};
            }
            // A node that lacks the symbol yields ESCAPE with the escape's range, so one
            // encode_range call serves both cases.
            const talven::Located located = talven::locate_symbol(model, node, symbol, model.coding_order);
            talven::encode_range(coder, *bits, located.range.low_count, located.range.high_count,
                                 located.range.scale);
            if (located.symbol != talven::ESCAPE)
                break;
            talven::exclude_offered(model, node);
            talven::descend_order(model);
        }

        if (symbol == talven::END_SYMBOL)
            break;
        if (symbol == talven::FLUSH_SYMBOL) {
            talven::learn_flush(model);
            // Left set, this would make the next turn code another flush instead of reading input.
            trigger.flush_pending = false;
            trace.flushes++;
        } else {
            talven::learn_byte(model, static_cast<std::uint8_t>(symbol));
        }
    }
    talven::finish_encoding(coder, *bits);
    talven::drain_bits(*bits);
    talven::destroy_model(model);
    // Copied after drain_bits, which hands the last partial block to the sink.
    trace.stream = sink.bytes;
    return trace;
}

}  // namespace talven_test
