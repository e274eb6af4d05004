#include "model/context_node.h"

#include "model/failure.h"

namespace talven {

namespace {

constexpr int ACTIVE_SLOT_COUNT = MAX_ORDER - CONTROL_ORDER + 1;  // orders -2 to 7
constexpr int BYTE_VALUES = 256;

ContextNode *new_node(Model &model, ContextNode *shorter, const char *failure)
{
    auto *node = static_cast<ContextNode *>(allocate_zeroed(model.alloc, sizeof(ContextNode)));
    if (node == nullptr)
        abort_with_message(failure);
    node->top = -1;
    node->shorter = shorter;
    return node;
}

// Releases a tree node and everything below it. The recursion is at most
// MAX_ORDER + 1 levels deep.
void destroy_tree(Allocator &alloc, ContextNode *node)
{
    if (node == nullptr)
        return;
    const std::size_t slots = static_cast<std::size_t>(node->top + 1);
    if (node->children != nullptr) {
        for (std::size_t i = 0; i < slots; i++)
            destroy_tree(alloc, node->children[i]);
        release_block(alloc, node->children, slots * sizeof(ContextNode *));
    }
    release_block(alloc, node->entries, slots * sizeof(SymbolCount));
    release_block(alloc, node, sizeof(ContextNode));
}

}  // namespace

ContextNode *extend_context(Model &model, ContextNode *node, std::uint8_t symbol, ContextNode *shorter)
{
    const int i = find_entry(node, symbol);
    if (i > node->top) {
        const std::size_t old_slots = static_cast<std::size_t>(node->top + 1);
        const std::size_t new_slots = old_slots + 1;
        // Both requests are made before either result is tested, so when both
        // fail the children array is the one reported.
        void *children = resize_block(model.alloc, node->children, old_slots * sizeof(ContextNode *),
                                      new_slots * sizeof(ContextNode *));
        void *entries = resize_block(model.alloc, node->entries, old_slots * sizeof(SymbolCount),
                                     new_slots * sizeof(SymbolCount));
        if (children != nullptr)
            node->children = static_cast<ContextNode **>(children);
        if (entries != nullptr)
            node->entries = static_cast<SymbolCount *>(entries);
        if (children == nullptr)
            abort_with_message("Failure #6: allocating new table");
        if (entries == nullptr)
            abort_with_message("Failure #7: allocating new table");
        node->top++;
        node->entries[i] = SymbolCount{symbol, 0};
    }
    ContextNode *child = new_node(model, shorter, "Failure #8: allocating new table");
    node->children[i] = child;
    return child;
}

void halve_node(Model &model, ContextNode *node)
{
    if (node->top < 0)
        return;
    for (int i = 0; i <= node->top; i++)
        node->entries[i].count >>= 1;
    if (node->entries[node->top].count != 0 || node->children != nullptr)
        return;
    const std::size_t old_size = static_cast<std::size_t>(node->top + 1) * sizeof(SymbolCount);
    while (node->top >= 0 && node->entries[node->top].count == 0)
        node->top--;
    if (node->top < 0) {
        release_block(model.alloc, node->entries, old_size);
        node->entries = nullptr;
        return;
    }
    void *shrunk = resize_block(model.alloc, node->entries, old_size,
                                static_cast<std::size_t>(node->top + 1) * sizeof(SymbolCount));
    if (shrunk == nullptr)
        abort_with_message("Error #11: reallocating stats space!");
    node->entries = static_cast<SymbolCount *>(shrunk);
}

void build_model(Model &model)
{
    model.coding_order = model.model_order;

    model.active_slots = static_cast<ContextNode **>(
        allocate_zeroed(model.alloc, ACTIVE_SLOT_COUNT * sizeof(ContextNode *)));
    if (model.active_slots == nullptr)
        abort_with_message("Failure #1: allocating context table!");
    model.active_nodes = model.active_slots - CONTROL_ORDER;

    model.uniform_node = new_node(model, nullptr, "Failure #2: allocating null table!");
    model.active_nodes[UNIFORM_ORDER] = model.uniform_node;

    // The chain of all-zero contexts: each node gets the single entry {0, 0}
    // whose child is the next order's node, and the top one has no entries.
    for (int k = 0; k <= model.model_order; k++) {
        ContextNode *lower = model.active_nodes[k - 1];
        model.active_nodes[k] = extend_context(model, lower, 0, lower);
    }

    // uniform_node trades the entry {0, 0} that the chain gave it for all 256
    // byte values; its single children slot keeps the order-0 node.
    ContextNode *uniform = model.uniform_node;
    release_block(model.alloc, uniform->entries, static_cast<std::size_t>(uniform->top + 1) * sizeof(SymbolCount));
    uniform->entries = nullptr;
    uniform->top = -1;
    auto *all_bytes = static_cast<SymbolCount *>(allocate_zeroed(model.alloc, BYTE_VALUES * sizeof(SymbolCount)));
    if (all_bytes == nullptr)
        abort_with_message("Failure #3: allocating null table!");
    for (int i = 0; i < BYTE_VALUES; i++)
        all_bytes[i] = SymbolCount{static_cast<std::uint8_t>(i), 1};
    uniform->entries = all_bytes;
    uniform->top = BYTE_VALUES - 1;

    ContextNode *control = new_node(model, nullptr, "Failure #4: allocating null table!");
    model.control_node = control;
    auto *events = static_cast<SymbolCount *>(allocate_zeroed(model.alloc, 2 * sizeof(SymbolCount)));
    if (events == nullptr)
        abort_with_message("Failure #5: allocating null table!");
    events[0] = SymbolCount{static_cast<std::uint8_t>(-FLUSH_SYMBOL), 1};
    events[1] = SymbolCount{static_cast<std::uint8_t>(-END_SYMBOL), 1};
    control->entries = events;
    control->top = 1;
    model.active_nodes[CONTROL_ORDER] = control;
}

void destroy_model(Model &model)
{
    Allocator &alloc = model.alloc;
    if (ContextNode *uniform = model.uniform_node; uniform != nullptr) {
        if (uniform->children != nullptr) {
            destroy_tree(alloc, uniform->children[0]);
            release_block(alloc, uniform->children, sizeof(ContextNode *));
        }
        release_block(alloc, uniform->entries, static_cast<std::size_t>(uniform->top + 1) * sizeof(SymbolCount));
        release_block(alloc, uniform, sizeof(ContextNode));
    }
    if (ContextNode *control = model.control_node; control != nullptr) {
        release_block(alloc, control->entries, static_cast<std::size_t>(control->top + 1) * sizeof(SymbolCount));
        release_block(alloc, control, sizeof(ContextNode));
    }
    release_block(alloc, model.active_slots, ACTIVE_SLOT_COUNT * sizeof(ContextNode *));
    model.uniform_node = model.control_node = nullptr;
    model.active_slots = model.active_nodes = nullptr;
}

}  // namespace talven
