// Small fixtures for the model tests: nodes with chosen entries, read-outs
// of a node and of the whole context tree, and the per-byte walk of the
// model (the model's side of one loop turn, without a coder).
//
// They go through the model's own operations and its read-only view
// (context_view.h), never through the storage's fields or pools, so that
// the tests of the model's rules hold whatever the storage is. The tests
// of the storage itself (pools, node forms) are in node_store_test.cpp.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "model/context_node.h"
#include "model/context_view.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven_test {

// The fixtures and the model tests speak the model's own names.
using namespace talven;

// Owns what a test builds around a model and releases it at the end of the
// scope. The nodes a test makes live in the model's tree, made by the
// model's own operations, so destroying the model releases them too.
struct ModelScope {
    Model &model;
    NodeRef holder = NO_NODE;  // the context the made nodes hang under
    int held = 0;              // how many hang there: one per byte value
    int holders = 0;           // holders made, under the bytes 255, 254, ...

    explicit ModelScope(Model &m) : model(m) {}
    ModelScope(const ModelScope &) = delete;
    ModelScope &operator=(const ModelScope &) = delete;

    // A context node holding `entries` in their order, each with a child
    // context of its own (an empty node), made as a run makes them: the
    // node hangs under a holder context (extend_context()), itself under
    // the order-0 node by a byte value of its own, each entry is
    // appended with its child (extend_context()) and raised to its count by
    // the update's own step (bump_entry()). So only the states a run
    // reaches: counts falling from entry 0, none of 255. The first call
    // builds the model if the test has not (coding_order stays as the test
    // set it). Tests of node forms the model never makes build theirs in
    // node_store_test.cpp.
    NodeRef make_node(const std::vector<SymbolCount> &entries)
    {
        if (model.active_nodes == nullptr) {
            const int coding_order = model.coding_order;
            build_model(model);
            model.coding_order = coding_order;
        }
        if (holder == NO_NODE || held == 256) {
            const NodeRef order0 = model.active_nodes[0];
            holder = extend_context(model, order0, static_cast<std::uint8_t>(255 - holders++), order0);
            held = 0;
        }
        const NodeRef node = extend_context(model, holder, static_cast<std::uint8_t>(held++), holder);
        for (const SymbolCount &entry : entries)
            extend_context(model, node, entry.symbol, node);
        for (int i = 0; i < static_cast<int>(entries.size()); i++) {
            if (i > 0 && entries[i].count > entries[i - 1].count)
                throw std::invalid_argument("a run keeps counts falling from entry 0");
            if (entries[i].count == 255)
                throw std::invalid_argument("a count of 255 halves its node at once");
            for (int n = 0; n < entries[i].count; n++)
                bump_entry(model, node, i);
        }
        return node;
    }

    ~ModelScope() { destroy_model(model); }
};

// Excludes a byte for the rest of the turn, as a higher order would.
inline void exclude_byte(Model &model, int byte) { exclude_symbol(model, static_cast<std::uint8_t>(byte)); }

// The read-outs go through the model's read-only view (context_view.h):
// they name no field of the storage.
inline int top_of(const Model &model, NodeRef node) { return entry_count(model, node) - 1; }

inline NodeRef shorter_of(const Model &model, NodeRef node) { return shorter_context(model, node); }

inline bool has_children(const Model &model, NodeRef node) { return has_child_slots(model, node); }

inline bool has_entries(const Model &model, NodeRef node) { return entry_count(model, node) > 0; }

inline NodeRef child_of(const Model &model, NodeRef node, int slot) { return child_slot(model, node, slot); }

inline int find_in(const Model &model, NodeRef node, std::uint8_t symbol)
{
    return entry_index(model, node, symbol);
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

// The same for a context kept in a group (context_group.h): it has no node
// either, and the record that keeps it may be given back and taken again.
constexpr NodeRef GROUPED_CHILD = 0xFFFFFFFEu;

inline std::vector<NodeRef> children_list(const Model &model, NodeRef ref)
{
    std::vector<NodeRef> children;
    if (has_children(model, ref)) {
        for (int i = 0; i <= top_of(model, ref); i++) {
            if (holds_packed_context(model, ref, i))
                children.push_back(PACKED_CHILD);
            else if (grouped_context(model, ref, i) != 0)
                children.push_back(GROUPED_CHILD);
            else
                children.push_back(child_of(model, ref, i));
        }
    }
    return children;
}

// One context of the tree as it stood when the snapshot was taken. A
// packed context shows as PACKED_CHILD, with its one entry and the empty
// successor slot it would have as a node; a grouped one as GROUPED_CHILD,
// with its one entry and its child, grouped too, below the top order (the
// empty successor slot at the top).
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
        if (holds_packed_context(model, ref, i)) {
            const SymbolCount entry = packed_context_entry(model, ref, i);
            out.push_back(NodeState{PACKED_CHILD, order + 1, {entry.symbol}, {entry.count}, {NO_NODE}});
        } else if (std::uint32_t group = grouped_context(model, ref, i); group != 0) {
            // The grouped context and the chain of its children, one order
            // up in each next group: none of them has a node. The group of
            // the turn in hand is still in its stage nodes.
            for (int k = order + 1; k <= model.model_order; k++) {
                if (group == model.staged_group) {
                    snapshot_below(model, model.stage_nodes[model.stage_set][k], k, out);
                    break;
                }
                const SymbolCount entry = group_context_entry(model, group);
                const NodeRef child = k < model.model_order ? GROUPED_CHILD : NO_NODE;
                out.push_back(NodeState{GROUPED_CHILD, k, {entry.symbol}, {entry.count}, {child}});
                if (k < model.model_order)
                    group = group_children(model, group);
            }
        } else if (const NodeRef child = child_of(model, ref, i); child != NO_NODE) {
            snapshot_below(model, child, order + 1, out);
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
