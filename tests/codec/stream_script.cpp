/*
 * Drives the model and the arithmetic coder by hand to turn a list of steps into coded bytes. Each
 * turn codes one step, through encode_symbol or by explicit escapes and a range in the chosen
 * node, and then a byte or a flush updates the model for the next turn. The explicit paths rely on
 * the model's coding order and exclusions, which build up from node to node within a turn.
 */
#include "stream_script.h"

#include "support/memory_streams.h"

#include <memory>
#include <stdexcept>

#include "coder/arith_encoder.h"
#include "codec/compress_loop.h"
#include "model/context_node.h"
#include "model/model_aging.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven_test {

namespace {

// Escapes from model_order down to `last_escape` included.
void escape_down_to(talven::Model &model, talven::ArithEncoder &coder, talven::BitWriter &bits, int last_escape)
{
    // Ends with coding_order one below last_escape: from order 3 with last_escape 2, it escapes
    // from orders 3 and 2 and stops at 1. If coding_order starts below last_escape, nothing is
    // coded.
    for (; model.coding_order >= last_escape; talven::descend_order(model)) {
        const auto node = model.active_nodes[model.coding_order];
        talven::compute_cum_counts(model, node);
        const std::uint16_t *cum = model.cum_counts;
        talven::encode_range(coder, bits, cum[1], cum[0], cum[0]);
        talven::exclude_offered(model, node);
    }
}

}  // namespace

Bytes encode_script(int order, const std::vector<ScriptStep> &steps)
{
    MemorySink sink;
    talven::Model model;
    model.model_order = order;
    talven::build_model(model);
    auto bits = std::make_unique<talven::BitWriter>();
    talven::init_bits(*bits, byte_sink(sink));
    talven::ArithEncoder coder;
    talven::init_coder(coder);
    for (const ScriptStep &step : steps) {
        if (step.symbol == ESCAPE_EVENT) {
            // Learns nothing: the turn just ends.
            escape_down_to(model, coder, *bits, talven::CONTROL_ORDER);
            // No learn call runs on this path, so the next turn's starting state is restored by
            // hand; otherwise it would begin below CONTROL_ORDER with bytes still excluded.
            model.coding_order = model.model_order;
            talven::clear_exclusions(model);
            continue;
        }
        if (step.at_order == NATURALLY) {
            talven::encode_symbol(model, coder, *bits, step.symbol);
        } else {
            escape_down_to(model, coder, *bits, step.at_order + 1);
            // A byte a higher order offered is excluded here: its range is
            // empty, and this node cannot code it either.
            const bool excluded = step.symbol >= 0 && model.excluded[step.symbol] != 0;
            const auto node = model.active_nodes[step.at_order];
            talven::compute_cum_counts(model, node);
            const talven::Located located = talven::locate_symbol(model, node, step.symbol, step.at_order);
            if (located.symbol == talven::ESCAPE || excluded) {
                // The model is released by an explicit call, which must come before the throw.
                talven::destroy_model(model);
                throw std::logic_error("script: the node of that order cannot code the byte");
            }
            talven::encode_range(coder, *bits, located.range.low_count, located.range.high_count,
                                 located.range.scale);
        }
        // Steps after END_SYMBOL are ignored; a script without one still gets the finishing bits.
        if (step.symbol == talven::END_SYMBOL)
            break;
        if (step.symbol == talven::FLUSH_SYMBOL)
            talven::learn_flush(model);
        else
            talven::learn_byte(model, static_cast<std::uint8_t>(step.symbol));
    }
    talven::finish_encoding(coder, *bits);
    talven::drain_bits(*bits);
    talven::destroy_model(model);
    return sink.bytes;
}

std::vector<ScriptStep> plain_steps(const Bytes &input)
{
    std::vector<ScriptStep> steps;
    for (std::uint8_t b : input)
        steps.push_back({b});
    // Empty input gives this step alone.
    steps.push_back({talven::END_SYMBOL});
    return steps;
}

}  // namespace talven_test
