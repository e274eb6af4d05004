#include "model/context_node.h"

#include "common/failure.h"
#include "model/context_group.h"
#include "model/top_context.h"

namespace talven {

namespace {

constexpr int BYTE_VALUES = 256;

// The messages of the requests, each naming the allocation that failed.
constexpr const char *CONTEXT_TABLE_FAILURE = "Failure #1: allocating context table!";
constexpr const char *UNIFORM_NODE_FAILURE = "Failure #2: allocating null table!";
constexpr const char *UNIFORM_ENTRIES_FAILURE = "Failure #3: allocating null table!";
constexpr const char *CONTROL_NODE_FAILURE = "Failure #4: allocating null table!";
constexpr const char *CONTROL_ENTRIES_FAILURE = "Failure #5: allocating null table!";
constexpr const char *NEW_CHILDREN_FAILURE = "Failure #6: allocating new table";
constexpr const char *NEW_ENTRIES_FAILURE = "Failure #7: allocating new table";
constexpr const char *SHRINK_FAILURE = "Error #11: reallocating stats space!";

// A new node: no entries, no children, current age. Every new node is one
// request.
NodeRef new_node(Model &model, NodeRef shorter, const char *failure)
{
    if (!grant_request(model.alloc, failure))
        abort_with_message(failure);
    const NodeRef ref = carve_node(model.alloc, model.store);
    if (ref == NO_NODE)
        abort_with_message(failure);
    clear_node(model.store, ref, shorter);
    return ref;
}

bool grow_children_request(Model &model, NodeRef node, unsigned old_length)
{
    return grant_request(model.alloc, NEW_CHILDREN_FAILURE) && grow_slots(model.alloc, model.store, node, old_length);
}

}  // namespace

namespace {

bool grow_entries_request(Model &model, NodeRef node, unsigned old_length)
{
    return grant_request(model.alloc, NEW_ENTRIES_FAILURE) &&
           grow_entries(model.alloc, model.store, node, old_length, model.age);
}

}  // namespace

namespace {

// The index of the entry of `symbol`, appended as {symbol, 0} with an
// empty slot when the node lacks it. `index` is find_entry()'s answer when
// the caller has it already. Inlined into both callers: a new context of
// the top order comes through here on most bytes of text at order 7, and
// as a call it cost the reader 0.5 % of its instructions there.
[[gnu::always_inline]] inline int child_entry(Model &model, NodeRef node, std::uint8_t symbol, int index)
{
    const int i = index != NO_INDEX ? index : find_entry(model.store, node, symbol);
    if (const int top = node_top(model.store, node); i > top) {
        const auto length = static_cast<unsigned>(top + 1);
        // Both requests are made before either result is tested, so when both
        // fail the children array is the one reported.
        const bool children_grown = grow_children_request(model, node, length);
        const bool entries_grown = grow_entries_request(model, node, length);
        if (!children_grown)
            abort_with_message(NEW_CHILDREN_FAILURE);
        if (!entries_grown)
            abort_with_message(NEW_ENTRIES_FAILURE);
        push_entry(model.store, node, SymbolCount{symbol, 0});
    }
    return i;
}

}  // namespace

NodeRef extend_context(Model &model, NodeRef ref, std::uint8_t symbol, NodeRef shorter, int index)
{
    const int i = child_entry(model, ref, symbol, index);
    const NodeRef child = new_node(model, shorter, NEW_CONTEXT_FAILURE);
    set_slot(model.store, ref, i, child);
    return child;
}

namespace {

// The end of extend_top_context(), once the node holds the symbol at `i`.
[[gnu::always_inline]] inline NodeRef stage_top_context(Model &model, NodeRef ref, std::uint8_t symbol,
                                                        NodeRef shorter, int i)
{
    if (!grant_request(model.alloc, NEW_CONTEXT_FAILURE))
        abort_with_message(NEW_CONTEXT_FAILURE);
    return stage_new(model, ref, i, symbol, shorter);
}

// extend_top_context() for a node that lacks the symbol (its entry goes at
// `i`, top + 1). Out of line: the advance stages nearly every new context
// of the top order under an entry that the update has just counted.
[[gnu::noinline]] NodeRef extend_top_context_appending(Model &model, NodeRef ref, std::uint8_t symbol,
                                                       NodeRef shorter, int i)
{
    child_entry(model, ref, symbol, i);
    return stage_top_context(model, ref, symbol, shorter, i);
}

}  // namespace

NodeRef extend_top_context(Model &model, NodeRef ref, std::uint8_t symbol, NodeRef shorter, int index)
{
    const int i = index != NO_INDEX ? index : find_entry(model.store, ref, symbol);
    if (i > node_top(model.store, ref))
        return extend_top_context_appending(model, ref, symbol, shorter, i);
    return stage_top_context(model, ref, symbol, shorter, i);
}

NodeRef extend_grouped_context(Model &model, NodeRef ref, std::uint8_t symbol, NodeRef shorter, int order, int index)
{
    const int i = child_entry(model, ref, symbol, index);
    if (!grant_request(model.alloc, NEW_CONTEXT_FAILURE))
        abort_with_message(NEW_CONTEXT_FAILURE);
    return stage_grouped(model, ref, i, order, shorter);
}

void halve_node(Model &model, NodeRef ref)
{
    if (node_top(model.store, ref) < 0)
        return;
    shift_counts(model.store, ref, 1);
    const EntryView entries = entry_view(model.store, ref);
    // A node without a children array drops its trailing zero counts. No
    // node of a run gets here: every tree node with entries has a children
    // array (extend_context() and the update add a slot with each entry),
    // uniform_node's counts are all 1 and control_node is never halved. The
    // branch, and its "Error #11", stay as the halving rule for a childless
    // node; a test reaches them on a node built by hand.
    if (entries.count(entries.top) != 0 || has_slots(model.store, ref))
        return;
    int top = entries.top;
    while (top >= 0 && entries.count(top) == 0)
        top--;
    if (top < 0) {
        truncate_entries(model.alloc, model.store, ref, 0, model.age);
        return;
    }
    if (!grant_request(model.alloc, SHRINK_FAILURE) ||
        !truncate_entries(model.alloc, model.store, ref, static_cast<unsigned>(top + 1), model.age))
        abort_with_message(SHRINK_FAILURE);
}

void build_model(Model &model)
{
    model.coding_order = model.model_order;
    model.linked_order = 0;
    model.staged_lowest = model.left_lowest = MAX_ORDER + 1;
    model.staged_group = model.left_group = 0;
    model.group_start_orders = group_start_orders(model.model_order);

    if (!grant_request(model.alloc, CONTEXT_TABLE_FAILURE) ||
        (model.active_slots = static_cast<NodeRef *>(
             allocate_block(model.alloc, ACTIVE_SLOT_COUNT * sizeof(NodeRef)))) == nullptr)
        abort_with_message(CONTEXT_TABLE_FAILURE);
    model.active_nodes = model.active_slots - CONTROL_ORDER;

    model.uniform_node = new_node(model, NO_NODE, UNIFORM_NODE_FAILURE);
    model.active_nodes[UNIFORM_ORDER] = model.uniform_node;
    // The stage nodes come with the fixed nodes, under their request: they
    // are carved from the block that the first node's request obtained.
    if (model.model_order >= 1 && !reserve_stage_nodes(model))
        abort_with_message(UNIFORM_NODE_FAILURE);

    // The chain of all-zero contexts: each node gets the single entry {0, 0}
    // whose child is the next order's context, and the top one has no
    // entries (from order 1 up, it is staged).
    for (int k = 0; k <= model.model_order; k++) {
        const NodeRef lower = model.active_nodes[k - 1];
        model.active_nodes[k] = k >= 1 && k == model.model_order ? extend_top_context(model, lower, 0, lower)
                                                                 : extend_context(model, lower, 0, lower);
    }

    // uniform_node trades the entry {0, 0} that the chain gave it for all 256
    // byte values; its single children slot keeps the order-0 node. The
    // chain left the entry and the slot in the compact form (none at order
    // -1), so the slot moves to a block of its own.
    const NodeRef uniform = model.uniform_node;
    const bool has_slot = node_top(model.store, uniform) == 0;
    const NodeRef order0 = has_slot ? slot_at(model.store, uniform, 0) : NO_NODE;
    clear_node(model.store, uniform, NO_NODE);
    if (!grant_request(model.alloc, UNIFORM_ENTRIES_FAILURE) ||
        !resize_entries(model.alloc, model.store, uniform, 0, BYTE_VALUES, model.age) ||
        (has_slot && !make_slot_block(model.alloc, model.store, uniform, 1)))
        abort_with_message(UNIFORM_ENTRIES_FAILURE);
    SymbolCount every_byte[BYTE_VALUES];
    for (int i = 0; i < BYTE_VALUES; i++)
        every_byte[i] = SymbolCount{static_cast<std::uint8_t>(i), 1};
    set_entries(model.store, uniform, every_byte, BYTE_VALUES);
    if (has_slot)
        set_slot(model.store, uniform, 0, order0);

    model.control_node = new_node(model, NO_NODE, CONTROL_NODE_FAILURE);
    if (!grant_request(model.alloc, CONTROL_ENTRIES_FAILURE) ||
        !resize_entries(model.alloc, model.store, model.control_node, 0, 2, model.age))
        abort_with_message(CONTROL_ENTRIES_FAILURE);
    const SymbolCount events[] = {SymbolCount{static_cast<std::uint8_t>(-FLUSH_SYMBOL), 1},
                                  SymbolCount{static_cast<std::uint8_t>(-END_SYMBOL), 1}};
    set_entries(model.store, model.control_node, events, 2);
    model.active_nodes[CONTROL_ORDER] = model.control_node;
}

void destroy_model(Model &model)
{
    Allocator &alloc = model.alloc;
    release_store(alloc, model.store);
    release_block(alloc, model.active_slots, ACTIVE_SLOT_COUNT * sizeof(NodeRef));
    model.uniform_node = model.control_node = model.staging = model.staged_parent = NO_NODE;
    for (auto &set : model.stage_nodes)
        for (NodeRef &ref : set)
            ref = NO_NODE;
    model.staged_group = model.left_group = 0;
    model.group_start_orders = group_start_orders(model.model_order);
    model.active_slots = model.active_nodes = nullptr;
}

}  // namespace talven
