#include "model/context_node.h"

#include "common/failure.h"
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
constexpr const char *NEW_CONTEXT_FAILURE = "Failure #8: allocating new table";
constexpr const char *SHRINK_FAILURE = "Error #11: reallocating stats space!";

// A new node: no entries, no children, current age. Every new node is one
// request.
NodeRef new_node(Model &model, NodeRef shorter, const char *failure)
{
    if (!grant_request(model.alloc, failure))
        abort_with_message(failure);
    const NodeRef ref = carve_node(model);
    if (ref == NO_NODE)
        abort_with_message(failure);
    ContextNode &node = node_at(model, ref);
    node = ContextNode{-1, 0, {}, 0, shorter};
    return ref;
}

bool grow_children_request(Model &model, ContextNode &node, unsigned old_length)
{
    return grant_request(model.alloc, NEW_CHILDREN_FAILURE) && grow_children(model, node, old_length);
}

// Gives the wide block at `block` a WideIndex built from its `length`
// entries.
bool make_wide(Model &model, std::uint32_t block, unsigned length)
{
    const std::uint32_t ref = carve_units(model.alloc, model.wides, 1);
    if (ref == 0)
        return false;
    WideIndex &wide = *unit_at(model.wides, ref);
    std::memset(&wide, 0, sizeof wide);
    const SymbolCount *entries = unit_at(model.entries, block) + WIDE_HEADER_UNITS;
    for (unsigned i = 0; i < length; i++)
        wide.position[entries[i].symbol] = static_cast<std::uint8_t>(i);
    std::memcpy(unit_at(model.entries, block) + 1, &ref, sizeof ref);
    return true;
}

}  // namespace

void mirror_counts(Model &model, const ContextNode &node)
{
    const std::uint32_t ref = carve_units(model.alloc, model.wides, 2);
    if (ref == 0 || ref + 1 >= MIRROR_FLAG)
        return;
    const WideIndex *old = wide_of(model, node);
    WideIndex &positions = *unit_at(model.wides, ref);
    std::memcpy(positions.position, old->position, sizeof positions.position);
    std::uint8_t *counts = unit_at(model.wides, ref + 1)->position;
    std::memset(counts, 0, sizeof positions.position);
    const SymbolCount *entries = entries_of(model, node);
    for (int i = 0; i <= node.top; i++)
        counts[entries[i].symbol] = entries[i].count;
    const std::uint32_t flagged = ref | MIRROR_FLAG;
    std::memcpy(unit_at(model.entries, entry_block(node)) + 1, &flagged, sizeof flagged);
}

NodeRef carve_node(Model &model)
{
    const NodeRef ref = carve_units(model.alloc, model.nodes, 1);
    return ref > MAX_NODE_REF ? NO_NODE : ref;
}

bool grow_compact_children(Model &model, ContextNode &node, unsigned old_length)
{
    if (old_length == 0) {
        node.children = 0;  // the compact form's slot, empty
        return true;
    }
    // Out of the compact form: the slot moves to a block of two.
    std::uint32_t block = 0;
    if (!resize_array(model.alloc, model.children, block, 0, 2, MIN_CHILD_CLASS))
        return false;
    unit_at(model.children, block)[0] = node.children;
    node.children = block;
    return true;
}

bool reshape_entries(Model &model, ContextNode &node, unsigned old_length, unsigned new_length)
{
    const unsigned kept = old_length < new_length ? old_length : new_length;
    if (new_length == 1) {
        // Into the compact form: the entry and the age go into the node.
        SymbolCount entry{0, 0};
        std::uint16_t age = model.age;
        if (old_length > 1) {
            const SymbolCount *block = unit_at(model.entries, entry_block(node));
            entry = block[header_units(old_length)];
            std::memcpy(&age, block, sizeof age);
            release_array(model.alloc, model.entries, entry_block(node), entry_units(old_length), MIN_ENTRY_CLASS);
        }
        node.head[0] = entry;
        std::memcpy(&node.head[1], &age, sizeof age);
        return true;
    }
    if (old_length == 1) {
        // Out of the compact form: a block with the entry behind its age.
        std::uint32_t block = 0;
        if (!resize_array(model.alloc, model.entries, block, 0, entry_units(new_length), MIN_ENTRY_CLASS))
            return false;
        SymbolCount *to = unit_at(model.entries, block);
        to[0] = node.head[1];
        to[header_units(new_length)] = node.head[0];
        set_entry_block(node, block);
        return !wide_length(new_length) || make_wide(model, block, 1);
    }
    if (old_length != 0 && wide_length(old_length) != wide_length(new_length)) {
        // The header changes size: the entries move to a new block, behind
        // the age, and a node that turns wide gets its index.
        std::uint32_t block = 0;
        if (!resize_array(model.alloc, model.entries, block, 0, entry_units(new_length), MIN_ENTRY_CLASS))
            return false;
        const SymbolCount *from = unit_at(model.entries, entry_block(node));
        SymbolCount *to = unit_at(model.entries, block);
        to[0] = from[0];
        std::memcpy(to + header_units(new_length), from + header_units(old_length), kept * sizeof(SymbolCount));
        release_array(model.alloc, model.entries, entry_block(node), entry_units(old_length), MIN_ENTRY_CLASS);
        set_entry_block(node, block);
        return !wide_length(new_length) || make_wide(model, block, kept);
    }
    std::uint32_t block = entry_block(node);
    if (!resize_array(model.alloc, model.entries, block, entry_units(old_length), entry_units(new_length),
                      MIN_ENTRY_CLASS))
        return false;
    set_entry_block(node, block);
    if (old_length != 0)
        return true;
    // A new block starts with counts of the current age: it holds no count
    // yet that an earlier flush could have halved.
    set_counts_age(model, node, model.age);
    return !wide_length(new_length) || make_wide(model, block, 0);
}

void recount_node(const Model &model, ContextNode &node)
{
    const SymbolCount *entries = entries_of(model, node);
    unsigned total = 0;
    for (int i = 0; i <= node.top; i++)
        total += entries[i].count;
    node.total = static_cast<std::uint16_t>(total);
}

void shift_counts(const Model &model, ContextNode &node, unsigned shift)
{
    // Eight halvings or more clear a count (at most 255); a shift by 8 of a
    // byte widened to 32 bits does exactly that.
    const unsigned by = shift >= 8 ? 8 : shift;
    SymbolCount *entries = entries_of(model, node);
    unsigned total = 0;
    for (int i = 0; i <= node.top; i++) {
        const auto count = static_cast<std::uint8_t>(unsigned{entries[i].count} >> by);
        entries[i].count = count;
        total += count;
    }
    node.total = static_cast<std::uint16_t>(total);
    if (std::uint8_t *counts = wide_counts(model, node); counts != nullptr) {
        for (unsigned b = 0; b < 256; b++)
            counts[b] = static_cast<std::uint8_t>(unsigned{counts[b]} >> by);
    }
}

void age_counts(const Model &model, ContextNode &node, unsigned shift)
{
    const unsigned by = shift >= 8 ? 8 : shift;
    SymbolCount *entries = entries_of(model, node);
    std::uint8_t *counts = wide_counts(model, node);
    unsigned total = 0;
    for (int i = 0; i <= node.top && entries[i].count != 0; i++) {
        const auto count = static_cast<std::uint8_t>(unsigned{entries[i].count} >> by);
        entries[i].count = count;
        total += count;
        if (counts != nullptr)
            counts[entries[i].symbol] = count;
    }
    node.total = static_cast<std::uint16_t>(total);
}

namespace {

bool grow_entries(Model &model, ContextNode &node, unsigned old_length)
{
    return grant_request(model.alloc, NEW_ENTRIES_FAILURE) && resize_entries(model, node, old_length, old_length + 1);
}

}  // namespace

namespace {

// The index of the entry of `symbol`, appended as {symbol, 0} with an
// empty slot when the node lacks it. `index` is find_entry()'s answer when
// the caller has it already.
int child_entry(Model &model, ContextNode &node, std::uint8_t symbol, int index)
{
    const int i = index != NO_INDEX ? index : find_entry(model, node, symbol);
    if (i > node.top) {
        const auto length = static_cast<unsigned>(node.top + 1);
        // Both requests are made before either result is tested, so when both
        // fail the children array is the one reported.
        const bool children_grown = grow_children_request(model, node, length);
        const bool entries_grown = grow_entries(model, node, length);
        if (!children_grown)
            abort_with_message(NEW_CHILDREN_FAILURE);
        if (!entries_grown)
            abort_with_message(NEW_ENTRIES_FAILURE);
        node.top++;
        set_entry(model, node, i, SymbolCount{symbol, 0});
    }
    return i;
}

}  // namespace

NodeRef extend_context(Model &model, NodeRef ref, std::uint8_t symbol, NodeRef shorter, int index)
{
    const int i = child_entry(model, node_at(model, ref), symbol, index);
    const NodeRef child = new_node(model, shorter, NEW_CONTEXT_FAILURE);
    // new_node() may have moved the node pool: fetch the node again.
    children_of(model, node_at(model, ref))[i] = child;
    return child;
}

NodeRef extend_top_context(Model &model, NodeRef ref, std::uint8_t symbol, NodeRef shorter, int index)
{
    const int i = child_entry(model, node_at(model, ref), symbol, index);
    if (!grant_request(model.alloc, NEW_CONTEXT_FAILURE))
        abort_with_message(NEW_CONTEXT_FAILURE);
    return stage_new(model, ref, i, symbol, shorter);
}

void halve_node(Model &model, NodeRef ref)
{
    ContextNode &node = node_at(model, ref);
    if (node.top < 0)
        return;
    shift_counts(model, node, 1);
    SymbolCount *entries = entries_of(model, node);
    // A node without a children array drops its trailing zero counts. No
    // node of a run gets here: every tree node with entries has a children
    // array (extend_context() and the update add a slot with each entry),
    // uniform_node's counts are all 1 and control_node is never halved. The
    // branch, and its "Error #11", stay as the halving rule for a childless
    // node; a test reaches them on a node built by hand.
    if (entries[node.top].count != 0 || children_of(model, node) != nullptr)
        return;
    const auto old_length = static_cast<unsigned>(node.top + 1);
    int top = node.top;
    while (top >= 0 && entries[top].count == 0)
        top--;
    if (top < 0) {
        release_array(model.alloc, model.entries, entry_block(node), entry_units(old_length), MIN_ENTRY_CLASS);
        set_entry_block(node, 0);
        node.top = -1;
        return;
    }
    if (!grant_request(model.alloc, SHRINK_FAILURE) ||
        !resize_entries(model, node, old_length, static_cast<unsigned>(top + 1)))
        abort_with_message(SHRINK_FAILURE);
    node.top = static_cast<std::int16_t>(top);
}

void build_model(Model &model)
{
    model.coding_order = model.model_order;
    model.linked_order = 0;

    if (!grant_request(model.alloc, CONTEXT_TABLE_FAILURE) ||
        (model.active_slots = static_cast<NodeRef *>(
             allocate_block(model.alloc, ACTIVE_SLOT_COUNT * sizeof(NodeRef)))) == nullptr)
        abort_with_message(CONTEXT_TABLE_FAILURE);
    model.active_nodes = model.active_slots - CONTROL_ORDER;

    model.uniform_node = new_node(model, NO_NODE, UNIFORM_NODE_FAILURE);
    model.active_nodes[UNIFORM_ORDER] = model.uniform_node;
    // The staging node comes with the fixed nodes, under their request: it
    // is carved from the block that the first node's request obtained.
    if (model.model_order >= 1 && !reserve_staging(model))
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
    ContextNode &uniform = node_at(model, model.uniform_node);
    const bool has_slot = uniform.top == 0;
    const NodeRef order0 = has_slot ? uniform.children : NO_NODE;
    uniform = ContextNode{-1, 0, {}, 0, NO_NODE};
    if (!grant_request(model.alloc, UNIFORM_ENTRIES_FAILURE) || !resize_entries(model, uniform, 0, BYTE_VALUES) ||
        (has_slot && !resize_array(model.alloc, model.children, uniform.children, 0, 1, MIN_CHILD_CLASS)))
        abort_with_message(UNIFORM_ENTRIES_FAILURE);
    if (has_slot)
        unit_at(model.children, uniform.children)[0] = order0;
    uniform.top = BYTE_VALUES - 1;
    for (int i = 0; i < BYTE_VALUES; i++)
        set_entry(model, uniform, i, SymbolCount{static_cast<std::uint8_t>(i), 1});
    recount_node(model, uniform);

    model.control_node = new_node(model, NO_NODE, CONTROL_NODE_FAILURE);
    ContextNode &control = node_at(model, model.control_node);
    if (!grant_request(model.alloc, CONTROL_ENTRIES_FAILURE) || !resize_entries(model, control, 0, 2))
        abort_with_message(CONTROL_ENTRIES_FAILURE);
    control.top = 1;
    SymbolCount *events = entries_of(model, control);
    events[0] = SymbolCount{static_cast<std::uint8_t>(-FLUSH_SYMBOL), 1};
    events[1] = SymbolCount{static_cast<std::uint8_t>(-END_SYMBOL), 1};
    recount_node(model, control);
    model.active_nodes[CONTROL_ORDER] = model.control_node;
}

void destroy_model(Model &model)
{
    Allocator &alloc = model.alloc;
    release_pool(alloc, model.nodes);
    release_pool(alloc, model.entries);
    release_pool(alloc, model.children);
    release_pool(alloc, model.wides);
    release_block(alloc, model.active_slots, ACTIVE_SLOT_COUNT * sizeof(NodeRef));
    model.uniform_node = model.control_node = model.staging = model.staged_parent = NO_NODE;
    model.active_slots = model.active_nodes = nullptr;
}

}  // namespace talven
