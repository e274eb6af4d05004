// The reference model: the rules of the context model stated a second time,
// plainly and slowly, so that a test can hold the product's model to them
// turn by turn (support/model_agreement.h).
//
// It is written from the rules, not from src/model, and shares none of its
// code or its representation: nodes are records of std::vector in one
// std::vector, linked by index; every search is a linear walk from entry 0;
// every count is current (a flush halves every count at once, where the
// product halves lazily); nothing is packed, staged, cached, indexed or
// prefetched. Only the arithmetic coder and the ratio check, which are not
// the model, come from the product, so that the reference decides for
// itself where the flushes fall.
//
// The rules, in short (the traps first):
//   - A node lists {symbol, count} entries in an order that carries
//     meaning: ranges are laid out in entry order, entry 0 highest; a
//     search stops at the first match. An entry with count 0 predicts
//     nothing: coding it is an escape.
//   - Ranges: each entry with a nonzero count that is not excluded owns a
//     sub-range as wide as its count; the escape sits on top with the count
//     ((256 - t) * t / 256) / largest + 1, t the index of the last entry and
//     largest the largest count, both counting excluded entries too. A scale
//     of 16383 or more halves the node and starts over. A node with no
//     nonzero count has the scale 1 and only the escape.
//   - Exclusion: once a node has been coded from, its entries 0 to t - 1
//     with a nonzero count are excluded for the lower orders of the turn:
//     never the last entry. control_node (order -2) ignores exclusions.
//   - Update: the byte's count is raised in the nodes from the order that
//     coded it (0 at least) up to model_order; an absent byte is appended
//     with count 0; the raised entry first trades places (symbol and child)
//     with the first entry of its run of equal counts, a single exchange;
//     a count reaching 255 halves the node.
//   - Halving: every count shifted right by one; a node without a children
//     array also drops its trailing zero counts (no node of a run is such a
//     node: every tree node with entries has one).
//   - Advance: the context of model_order moves on to the one that ends
//     with the byte, made (with the shorter contexts it lacks, lowest order
//     first) when the run meets it first; the lower orders follow through
//     `shorter`.
//   - Events: FLUSH_SYMBOL and END_SYMBOL escape down to control_node,
//     which holds them as 2 and 1. A flush then halves every count of the
//     tree; the end ends the run. Neither is counted or advances.
//   - Requests: every allocation of the start model and of the tree is one
//     request, identified by the number of the message that reports its
//     failure: 1 the table of active contexts, 2 uniform_node, 3 its 256
//     entries, 4 control_node, 5 its two entries, then for each order 0 to
//     model_order (between 2 and 3) the chain of zero contexts; 6, 7 and 8
//     a new context's children slot, entry (both only when the parent lacks
//     the byte) and node; 9 and 10 the children slot and entry of a byte
//     the update appends; 11 an entries array that halving shrinks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/bytes.h"
#include "support/memory_streams.h"

namespace talven_test {

// The range of one coded event as the coder takes it, and the order of the
// node that gave it (-2 control_node, -1 uniform_node).
struct CodedRange {
    int order;
    std::uint16_t low_count;
    std::uint16_t high_count;
    std::uint16_t scale;
    bool operator==(const CodedRange &) const = default;
};

// What one turn of a compression run did: the symbol it coded (a byte,
// FLUSH_SYMBOL or END_SYMBOL), the range of every escape and then the
// symbol's, and the model's allocation requests in the order made, each as
// the number of the message that would report its failure. The reference
// also tells for which order's node each request was made (-3 for the
// fixed tables), and whether that node is a context that ends with the
// turn's byte (a node the advance makes) rather than one before it; the
// product's record leaves both empty.
struct TurnRecord {
    int symbol = 0;
    std::vector<CodedRange> ranges;
    std::vector<int> requests;
    std::vector<int> request_orders;
    std::vector<bool> request_after_byte;
};

// A request made for no node of the tree: the fixed tables of the start.
constexpr int NO_REQUEST_ORDER = -3;

struct ReferenceEntry {
    std::uint8_t symbol;
    std::uint8_t count;
};

// One node: `entries` (top is its size - 1); `children` one slot per entry
// once the node has a children array (uniform_node: a single slot), -1 for
// an empty slot; `shorter` the node of the context without its oldest byte.
struct ReferenceNode {
    std::vector<ReferenceEntry> entries;
    bool has_children = false;
    std::vector<int> children;
    int shorter = -1;
};

// The model state. `nodes` holds every node ever made, by index; no node
// goes away. `active[k + 2]` is the node of order k, -2 to model_order.
// `live` lists the tree nodes that may hold a nonzero count: a flush halves
// them, as halving leaves a node whose counts are all 0 as it is.
// `rescales` and `count_halvings` count the halvings of a node reaching the
// rescale limit and of a count reaching 255, to show that a run met them.
struct ReferenceModel {
    int model_order = 3;
    int coding_order = 3;
    std::vector<ReferenceNode> nodes;
    int active[10] = {};
    int uniform_node = -1;
    int control_node = -1;
    bool excluded[256] = {};
    int cum_counts[258] = {};
    std::vector<int> live;
    std::vector<bool> is_live;
    std::uint64_t rescales = 0;
    std::uint64_t count_halvings = 0;
    TurnRecord turn;  // the ranges and requests since the record was last taken
};

// Builds the start model for `order` (-1 to 7); its requests are in
// model.turn.
void build_reference(ReferenceModel &model, int order);

// Codes `symbol` (a byte, FLUSH_SYMBOL or END_SYMBOL) from model_order
// down and learns it; returns the turn's record.
TurnRecord code_reference_turn(ReferenceModel &model, int symbol);

// The reference run of a compression: the reference model driven by the
// product's ratio check and coder, one turn at a time. The records come
// from next_turn() until one has the symbol END_SYMBOL; then `stream` is
// the compressed bytes.
struct ReferenceRun {
    ReferenceRun(const Bytes &input, int order);
    ~ReferenceRun();

    TurnRecord build_record;  // the start model's requests
    TurnRecord next_turn();
    std::size_t consumed() const { return consumed_; }
    const ReferenceModel &model() const { return model_; }
    const Bytes &stream() const { return sink_.bytes; }

private:
    struct Coder;
    const Bytes &input_;
    std::size_t consumed_ = 0;
    ReferenceModel model_;
    MemorySink sink_;
    std::unique_ptr<Coder> coder_;
};

}  // namespace talven_test
