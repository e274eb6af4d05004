// The context tree: one node for every context the run has met.
//
// A context of order k is the sequence of the last k bytes. Its node lists the
// symbols that have followed it, each with a count. The child of a node under
// a symbol is the node of the context extended by that symbol, so the path
// from the order-0 node down to a node spells its context, oldest byte first.
// Each node also points sideways (`shorter`) to the node of its context with
// the oldest byte dropped. Below order 0 stand two fixed nodes:
//
//   uniform_node (order -1)  all 256 byte values, count 1 each, in byte
//                            order; its single child slot holds the order-0
//                            node. Every byte is coded here at the latest.
//   control_node (order -2)  the two events, stored with their sign reversed:
//                            FLUSH_SYMBOL (-2) as 2, END_SYMBOL (-1) as 1,
//                            count 1 each, never updated or aged.
//
// Traps:
//   - The order of the entries carries meaning: searches stop at the first
//     match, coding ranges are laid out in entry order, and the count update
//     keeps entries ordered by falling count with a single exchange.
//   - An entry with count 0 exists (it may carry a child) but predicts
//     nothing: it is coded as an escape.
//   - Arrays have exactly the size of their contents and grow by one element
//     per new entry. A tree node with entries always has a children array,
//     which is why halving never removes an entry from the tree.
//   - The model starts as if the input were preceded by `model_order` zero
//     bytes.
#pragma once

#include <cstdint>

#include "model/memory.h"

namespace talven {

constexpr int MAX_ORDER = 7;   // highest context order; active_nodes has room up to it
constexpr int MIN_ORDER = -1;  // order -1 codes every byte in uniform_node
constexpr int FLUSH_SYMBOL = -2;
constexpr int END_SYMBOL = -1;
constexpr int CONTROL_ORDER = -2;  // the order of control_node
constexpr int UNIFORM_ORDER = -1;  // the order of uniform_node

// One entry of a node, two bytes: a byte value (or, in control_node, the
// event with its sign reversed) and how often it has followed the context.
struct SymbolCount {
    std::uint8_t symbol;
    std::uint8_t count;
};

// Glossary:
//   top       index of the last entry; -1 when the node has no entries.
//   children  one slot per entry (slot i belongs to entry i), or nullptr.
//             uniform_node is the one exception: a single slot.
//   entries   top + 1 entries, or nullptr exactly when top is -1.
//   shorter   the node of this context without its oldest byte, one order
//             lower; not owned.
struct ContextNode {
    std::int32_t top;
    ContextNode **children;
    SymbolCount *entries;
    ContextNode *shorter;
};

// The whole model state of one run. Build it with build_model() after
// setting `model_order`, and release it with destroy_model().
//
// Glossary:
//   alloc         where every block of the model comes from.
//   model_order   highest context order, MIN_ORDER to MAX_ORDER.
//   coding_order  the order of the node in hand while a symbol is coded;
//                 model_order between symbols.
//   active_slots  the ten slots of orders -2 to 7, as allocated.
//   active_nodes  active_slots + 2, so that active_nodes[k] is the node of
//                 order k: [-2] control_node, [-1] uniform_node, [0..order]
//                 the current context of each order, the rest nullptr.
//   cum_counts    the cumulative counts of the node last computed (see
//                 symbol_ranges.h for the layout).
//   excluded      one flag per byte value: set while the byte has been
//                 offered by a higher order during the current turn.
struct Model {
    Allocator alloc;
    int model_order = 3;
    int coding_order = 3;
    ContextNode **active_slots = nullptr;
    ContextNode **active_nodes = nullptr;
    ContextNode *uniform_node = nullptr;
    ContextNode *control_node = nullptr;
    std::uint16_t cum_counts[258] = {};
    std::uint8_t excluded[256] = {};
};

// Builds the start model for `model.model_order`. Ends through
// abort_with_message() with "Failure #1" to "Failure #8" when memory runs
// out; destroy_model() is still safe afterwards.
void build_model(Model &model);

// Releases every block of the model; safe on a model that failed half-way.
void destroy_model(Model &model);

// Index of the first entry holding `symbol`, or top + 1 when there is none.
inline int find_entry(const ContextNode *node, std::uint8_t symbol)
{
    int i = 0;
    while (i <= node->top && node->entries[i].symbol != symbol)
        i++;
    return i;
}

// Hangs a new, empty node under `symbol` (appending the entry {symbol, 0}
// when the node lacks it) whose `shorter` is `shorter`, and returns it.
ContextNode *extend_context(Model &model, ContextNode *node, std::uint8_t symbol, ContextNode *shorter);

// Halves every count of the node, rounding down. A node without a children
// array also loses its run of trailing zero counts (and its entries array
// when nothing remains).
void halve_node(Model &model, ContextNode *node);

}  // namespace talven
