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
#include "model/memory.h"
#include "model/model_update.h"
#include "model/symbol_ranges.h"

namespace talven::testing {

// How a test names a node.
using NodeRef = ContextNode *;
constexpr NodeRef NO_NODE = nullptr;

// Owns what a test builds around a model and releases it at the end of the
// scope: the model itself, nodes made by hand, and nodes that operations
// hung under hand-made nodes (adopted). Child slots of hand-made nodes are
// never followed, so a test may put stand-ins there.
struct ModelScope {
    Model &model;
    std::vector<NodeRef> owned;

    explicit ModelScope(Model &m) : model(m) {}
    ModelScope(const ModelScope &) = delete;
    ModelScope &operator=(const ModelScope &) = delete;

    // A node with the given entries and, when asked, a children array of one
    // empty slot per entry, taken from the model's allocator.
    NodeRef make_node(const std::vector<SymbolCount> &entries, bool with_children)
    {
        auto *node = static_cast<ContextNode *>(allocate_zeroed(model.alloc, sizeof(ContextNode)));
        node->top = static_cast<std::int32_t>(entries.size()) - 1;
        if (!entries.empty()) {
            node->entries = static_cast<SymbolCount *>(
                allocate_zeroed(model.alloc, entries.size() * sizeof(SymbolCount)));
            for (std::size_t i = 0; i < entries.size(); i++)
                node->entries[i] = entries[i];
            if (with_children)
                node->children = static_cast<ContextNode **>(
                    allocate_zeroed(model.alloc, entries.size() * sizeof(ContextNode *)));
        }
        owned.push_back(node);
        return node;
    }

    void adopt(NodeRef node) { owned.push_back(node); }

    ~ModelScope()
    {
        for (NodeRef node : owned) {
            const std::size_t n = static_cast<std::size_t>(node->top + 1);
            release_block(model.alloc, node->children, n * sizeof(ContextNode *));
            release_block(model.alloc, node->entries, n * sizeof(SymbolCount));
            release_block(model.alloc, node, sizeof(ContextNode));
        }
        destroy_model(model);
    }
};

inline int top_of(const Model &, NodeRef node) { return node->top; }

inline NodeRef shorter_of(const Model &, NodeRef node) { return node->shorter; }

inline bool has_children(const Model &, NodeRef node) { return node->children != nullptr; }

inline bool has_entries(const Model &, NodeRef node) { return node->entries != nullptr; }

inline NodeRef child_of(const Model &, NodeRef node, int slot) { return node->children[slot]; }

inline void set_child(Model &, NodeRef node, int slot, NodeRef child) { node->children[slot] = child; }

inline int find_in(const Model &, NodeRef node, std::uint8_t symbol) { return find_entry(node, symbol); }

// The counts of a node as they stand.
inline std::vector<int> counts_of(const Model &, NodeRef node)
{
    std::vector<int> counts;
    for (int i = 0; i <= node->top; i++)
        counts.push_back(node->entries[i].count);
    return counts;
}

inline std::vector<int> symbols_of(const Model &, NodeRef node)
{
    std::vector<int> symbols;
    for (int i = 0; i <= node->top; i++)
        symbols.push_back(node->entries[i].symbol);
    return symbols;
}

inline std::vector<NodeRef> children_list(const Model &model, NodeRef ref)
{
    std::vector<NodeRef> children;
    if (has_children(model, ref)) {
        for (int i = 0; i <= top_of(model, ref); i++)
            children.push_back(child_of(model, ref, i));
    }
    return children;
}

// One node of the tree as it stood when the snapshot was taken.
struct NodeState {
    NodeRef node;
    int order;
    std::vector<int> symbols;
    std::vector<int> counts;
    std::vector<NodeRef> children;
};

inline void snapshot_below(Model &model, NodeRef ref, int order, std::vector<NodeState> &out)
{
    NodeState state{ref, order, symbols_of(model, ref), counts_of(model, ref), children_list(model, ref)};
    out.push_back(state);
    for (NodeRef child : state.children) {
        if (child != NO_NODE)
            snapshot_below(model, child, order + 1, out);
    }
}

// Every node of the context tree, the order-0 node first, parents before
// their children.
inline std::vector<NodeState> snapshot_tree(Model &model)
{
    std::vector<NodeState> nodes;
    if (model.model_order >= 0)
        snapshot_below(model, model.active_nodes[0], 0, nodes);
    return nodes;
}

// Codes `symbol` from coding_order down to the node that holds it, as the
// loop does, recording each range; leaves coding_order at the order that
// coded it. No coder is involved.
inline int locate_down(Model &model, int symbol, std::vector<CodingRange> *ranges = nullptr)
{
    for (;;) {
        ContextNode *node = model.active_nodes[model.coding_order];
        compute_cum_counts(model, node);
        const Located located = locate_symbol(model, node, symbol, model.coding_order);
        if (ranges != nullptr)
            ranges->push_back(located.range);
        if (located.symbol != ESCAPE)
            return model.coding_order;
        model.coding_order--;
    }
}

// The model's side of one byte turn. Returns the order that coded the byte.
inline int code_and_learn(Model &model, std::uint8_t byte, std::vector<CodingRange> *ranges = nullptr)
{
    const int coded_at = locate_down(model, byte, ranges);
    learn_byte(model, byte);
    return coded_at;
}

inline void code_and_learn_all(Model &model, std::string_view text)
{
    for (char c : text)
        code_and_learn(model, static_cast<std::uint8_t>(c));
}

}  // namespace talven::testing
