#include "model/model_update.h"

#include <utility>

#include "model/failure.h"
#include "model/symbol_ranges.h"

namespace talven {

namespace {

constexpr std::uint8_t COUNT_LIMIT = 255;  // a count reaching it halves the node

// Appends {byte, 0} with an empty children slot. Each array is tested right
// after its own request, children first.
void append_entry(Model &model, ContextNode *node, std::uint8_t byte)
{
    const std::size_t old_slots = static_cast<std::size_t>(node->top + 1);
    const std::size_t new_slots = old_slots + 1;
    void *children = resize_block(model.alloc, node->children, old_slots * sizeof(ContextNode *),
                                  new_slots * sizeof(ContextNode *));
    if (children == nullptr)
        abort_with_message("Error #9: reallocating table space!");
    node->children = static_cast<ContextNode **>(children);
    void *entries = resize_block(model.alloc, node->entries, old_slots * sizeof(SymbolCount),
                                 new_slots * sizeof(SymbolCount));
    if (entries == nullptr)
        abort_with_message("Error #10: reallocating table space!");
    node->entries = static_cast<SymbolCount *>(entries);
    node->top++;
    node->entries[node->top] = SymbolCount{byte, 0};
}

}  // namespace

void bump_count(Model &model, ContextNode *node, std::uint8_t byte)
{
    const int i = find_entry(node, byte);
    if (i > node->top)
        append_entry(model, node, byte);

    // Move to the front of the run of equal counts by one exchange (not a
    // shift): the entries between keep their places.
    SymbolCount *entries = node->entries;
    const std::uint8_t count = entries[i].count;
    int j = i;
    while (j > 0 && entries[j - 1].count == count)
        j--;
    if (j != i) {
        std::swap(entries[i].symbol, entries[j].symbol);
        if (node->children != nullptr)
            std::swap(node->children[i], node->children[j]);
    }
    entries[j].count++;
    if (entries[j].count == COUNT_LIMIT)
        halve_node(model, node);
}

void update_orders(Model &model, std::uint8_t byte)
{
    const int start = model.coding_order > 0 ? model.coding_order : 0;
    for (int k = start; k <= model.model_order; k++)
        bump_count(model, model.active_nodes[k], byte);
}

ContextNode *next_context(Model &model, ContextNode *node, std::uint8_t byte, int n)
{
    ContextNode *shorter = node->shorter;
    if (n == 0)
        return shorter->children[0];
    const int i = find_entry(shorter, byte);
    if (i <= shorter->top && shorter->children[i] != nullptr)
        return shorter->children[i];
    ContextNode *lower = next_context(model, shorter, byte, n - 1);
    return extend_context(model, shorter, byte, lower);
}

void advance_contexts(Model &model, std::uint8_t byte)
{
    const int order = model.model_order;
    if (order < 0)
        return;
    ContextNode **active = model.active_nodes;
    active[order] = next_context(model, active[order], byte, order);
    for (int k = order - 1; k >= 1; k--)
        active[k] = active[k + 1]->shorter;
}

void learn_byte(Model &model, std::uint8_t byte)
{
    update_orders(model, byte);
    model.coding_order = model.model_order;
    clear_exclusions(model);
    advance_contexts(model, byte);
}

}  // namespace talven
