#include "model/symbol_ranges.h"

#include <cassert>
#include <cstring>

namespace talven {

namespace {

// The number of entries enters the estimate as t = top, so a node with one
// entry (t = 0) gets the escape count 1, and t = 128 gives the largest
// numerator, (256 - 128) * 128 / 256 = 64.
unsigned escape_count(int top, unsigned largest)
{
    const unsigned t = static_cast<unsigned>(top);
    return ((256 - t) * t / 256) / largest + 1;
}

// One pass over the entries, from the last to the first, fills cum_counts
// and returns the scale.
unsigned sum_counts(Model &model, const ContextNode *node)
{
    const int top = node->top;
    const bool honours_exclusions = model.coding_order != CONTROL_ORDER;
    std::uint16_t *cum = model.cum_counts;
    unsigned total = 0;
    unsigned largest = 0;
    cum[top + 2] = 0;
    for (int i = top; i >= 0; i--) {
        const SymbolCount entry = node->entries[i];
        if (entry.count > largest)
            largest = entry.count;
        if (!(honours_exclusions && model.excluded[entry.symbol]))
            total += entry.count;
        cum[i + 1] = static_cast<std::uint16_t>(total);
    }
    if (largest == 0)
        return 1;
    return total + escape_count(top, largest);
}

}  // namespace

void compute_cum_counts(Model &model, ContextNode *node)
{
    unsigned scale = sum_counts(model, node);
    while (scale >= RESCALE_LIMIT) {
        halve_node(model, node);
        scale = sum_counts(model, node);
    }
    model.cum_counts[0] = static_cast<std::uint16_t>(scale);

    for (int i = 0; i < node->top; i++) {
        if (node->entries[i].count != 0)
            model.excluded[node->entries[i].symbol] = 1;
    }
}

Located locate_symbol(const Model &model, const ContextNode *node, int symbol, int order)
{
    const std::uint16_t *cum = model.cum_counts;
    // Events are stored with their sign reversed and live only in
    // control_node; elsewhere a negative value matches no entry.
    const int wanted = order == CONTROL_ORDER ? -symbol : symbol;
    for (int i = 0; i <= node->top; i++) {
        if (node->entries[i].symbol == wanted) {
            if (node->entries[i].count == 0)
                break;
            return Located{symbol, CodingRange{cum[i + 2], cum[i + 1], cum[0]}};
        }
    }
    return Located{ESCAPE, CodingRange{cum[1], cum[0], cum[0]}};
}

Located locate_count(const Model &model, const ContextNode *node, unsigned count, int order)
{
    const std::uint16_t *cum = model.cum_counts;
    assert(count < cum[0] && "a reader decodes counts inside the scale only");
    if (count >= cum[1])
        return Located{ESCAPE, CodingRange{cum[1], cum[0], cum[0]}};
    // cum[i + 1] does not increase with i, and cum[1] > count; the first
    // entry whose lower bound is at or below the count owns it. Empty ranges
    // (zero or excluded counts) are passed over because their lower bound
    // equals the next entry's.
    int i = 0;
    while (cum[i + 2] > count)
        i++;
    const int stored = node->entries[i].symbol;
    const int symbol = order == CONTROL_ORDER ? -stored : stored;
    return Located{symbol, CodingRange{cum[i + 2], cum[i + 1], cum[0]}};
}

void clear_exclusions(Model &model) { std::memset(model.excluded, 0, sizeof model.excluded); }

}  // namespace talven
