// Small fixtures for the model tests: hand-made nodes with chosen entries,
// read-outs of a node and of the whole context tree, and the per-byte walk
// of the model (the model's side of one loop turn, without a coder).
//
// Everything that depends on how nodes are stored lives here, so the tests
// themselves speak only of entries, counts, children and shorter links.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/context_node.h"
#include "model/context_view.h"
#include "model/memory.h"
#include "model/node_store.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"
#include "model/top_context.h"

namespace talven_test {

// The fixtures and the model tests speak the model's own names.
using namespace talven;

// Owns what a test builds around a model and releases it at the end of the
// scope. Nodes made by hand live in the model's own pools, so destroying the
// model releases them too. Child slots of hand-made nodes are never
// followed, so a test may put stand-ins there.
struct ModelScope {
    Model &model;

    explicit ModelScope(Model &m) : model(m) {}
    ModelScope(const ModelScope &) = delete;
    ModelScope &operator=(const ModelScope &) = delete;

    // A node with the given entries and, when asked, a children array of one
    // empty slot per entry, from the model's pools. Hand-made nodes make no
    // allocation requests.
    NodeRef make_node(const std::vector<SymbolCount> &entries, bool with_children)
    {
        const NodeRef ref = carve_units(model.alloc, model.nodes, 1);
        ContextNode &node = node_at(model, ref);
        node = ContextNode{-1, 0, {}, 0, NO_NODE};
        const auto length = static_cast<unsigned>(entries.size());
        if (length != 0) {
            resize_entries(model, node, 0, length);
            node.top = static_cast<std::int16_t>(length - 1);
            for (unsigned i = 0; i < length; i++)
                set_entry(model, node, static_cast<int>(i), entries[i]);
            recount_node(model, node);
            // A node of one entry holds its slot itself.
            if (with_children && length > 1)
                resize_array(model.alloc, model.children, node.children, 0, length, MIN_CHILD_CLASS);
        }
        return ref;
    }

    // Nodes that operations hang under hand-made nodes live in the pools
    // too; nothing to do.
    void adopt(NodeRef) {}

    ~ModelScope() { destroy_model(model); }
};

// Excludes a byte for the rest of the turn, as a higher order would.
inline void exclude_byte(Model &model, int byte)
{
    model.excluded[byte] = 1;
    model.any_excluded = true;
}

// The read-outs go through the model's read-only view (context_view.h):
// they name no field of the storage.
inline int top_of(const Model &model, NodeRef node) { return entry_count(model, node) - 1; }

inline NodeRef shorter_of(const Model &model, NodeRef node) { return shorter_context(model, node); }

inline bool has_children(const Model &model, NodeRef node) { return has_child_slots(model, node); }

inline bool has_entries(const Model &model, NodeRef node) { return entry_count(model, node) > 0; }

inline NodeRef child_of(const Model &model, NodeRef node, int slot) { return child_slot(model, node, slot); }

inline void set_child(Model &model, NodeRef node, int slot, NodeRef child)
{
    children_of(model, node_at(model, node))[slot] = child;
}

inline int find_in(const Model &model, NodeRef node, std::uint8_t symbol)
{
    return find_entry(model, node_at(model, node), symbol);
}

// The counts of a node as the model reads them on the node's next use:
// aging is applied to a node when it is next touched (lazy aging), and
// the view applies it without touching the node.
inline std::vector<int> counts_of(const Model &model, NodeRef node)
{
    std::vector<int> counts;
    for (int i = 0; i < entry_count(model, node); i++)
        counts.push_back(settled_entry(model, node, i).count);
    return counts;
}

inline std::vector<int> symbols_of(const Model &model, NodeRef node)
{
    std::vector<int> symbols;
    for (int i = 0; i < entry_count(model, node); i++)
        symbols.push_back(settled_entry(model, node, i).symbol);
    return symbols;
}

// What children_list() and snapshots show for a context packed in its
// parent's slot (top_context.h): it has no node, and its slot value
// changes as it ages.
constexpr NodeRef PACKED_CHILD = 0xFFFFFFFFu;

inline std::vector<NodeRef> children_list(const Model &model, NodeRef ref)
{
    std::vector<NodeRef> children;
    if (has_children(model, ref)) {
        for (int i = 0; i <= top_of(model, ref); i++) {
            const NodeRef child = child_of(model, ref, i);
            children.push_back(is_packed(child) ? PACKED_CHILD : child);
        }
    }
    return children;
}

// One context of the tree as it stood when the snapshot was taken. A
// packed context shows as PACKED_CHILD, with its one entry and the empty
// successor slot it would have as a node.
struct NodeState {
    NodeRef node;
    int order;
    std::vector<int> symbols;
    std::vector<int> counts;
    std::vector<NodeRef> children;
};

inline void snapshot_below(const Model &model, NodeRef ref, int order, std::vector<NodeState> &out)
{
    NodeState state{ref, order, symbols_of(model, ref), counts_of(model, ref), children_list(model, ref)};
    out.push_back(state);
    // The slots of a node at model_order cache successors, not children.
    if (order == model.model_order)
        return;
    for (int i = 0; i < static_cast<int>(state.children.size()); i++) {
        const NodeRef slot = child_of(model, ref, i);
        if (is_packed(slot)) {
            // As the model reads it on its next meeting.
            const SymbolCount entry = packed_entry(settled_packed(model, slot));
            out.push_back(NodeState{PACKED_CHILD, order + 1, {entry.symbol}, {entry.count}, {NO_NODE}});
        } else if (slot != NO_NODE) {
            snapshot_below(model, slot, order + 1, out);
        }
    }
}

// Every node of the context tree, the order-0 node first, parents before
// their children.
inline std::vector<NodeState> snapshot_tree(const Model &model)
{
    std::vector<NodeState> nodes;
    if (model.model_order >= 0)
        snapshot_below(model, model.active_nodes[0], 0, nodes);
    return nodes;
}

// Codes `symbol` from coding_order down to the node that holds it, as the
// loop does, recording each range; leaves coding_order at the order that
// coded it and returns that order; `index`, when given, receives the entry
// that coded it. No coder is involved.
inline int locate_down(Model &model, int symbol, std::vector<CodingRange> *ranges = nullptr, int *index = nullptr)
{
    for (;;) {
        const NodeRef node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const Located located = locate_symbol(model, node, symbol, model.coding_order);
        if (ranges != nullptr)
            ranges->push_back(located.range);
        if (located.symbol != ESCAPE) {
            if (index != nullptr)
                *index = located.index;
            return model.coding_order;
        }
        exclude_offered(model, node);
        descend_order(model);
    }
}

// The model's side of one byte turn. Returns the order that coded the byte.
inline int code_and_learn(Model &model, std::uint8_t byte, std::vector<CodingRange> *ranges = nullptr)
{
    int index = NO_INDEX;
    const int coded_at = locate_down(model, byte, ranges, &index);
    learn_byte(model, byte, index);
    return coded_at;
}

inline void code_and_learn_all(Model &model, std::string_view text)
{
    for (char c : text)
        code_and_learn(model, static_cast<std::uint8_t>(c));
}

}  // namespace talven_test
