// The whole state of the model: the Model that holds one run's tree (its
// storage, storage.h), the contexts in hand and the scratch of a turn.
//
// Both directions use this one state: the compression loop and the
// decompression loop call the same model functions on it, so a rule of the
// model exists once. What the fields mean and which invariants they keep is
// in the glossaries below; how the tree is walked and grown is in
// context_node.h, symbol_ranges.h, model_update.h and model_aging.h.
#pragma once

#include <cstdint>

#include "model/memory.h"
#include "model/storage.h"

namespace talven {

constexpr int MAX_ORDER = 7;   // highest context order; active_nodes has room up to it
constexpr int MIN_ORDER = -1;  // order -1 codes every byte in uniform_node
constexpr int DEFAULT_MODEL_ORDER = 3;  // a Model not told otherwise
constexpr int FLUSH_SYMBOL = -2;
constexpr int END_SYMBOL = -1;
constexpr int CONTROL_ORDER = -2;  // the order of control_node
constexpr int UNIFORM_ORDER = -1;  // the order of uniform_node
constexpr int ACTIVE_SLOT_COUNT = MAX_ORDER - CONTROL_ORDER + 1;  // orders -2 to 7

// Room of Model::excluded_list: the 256 values, and beyond them the slot
// that an append which lists nothing writes to (see exclusion_slot()).
constexpr unsigned EXCLUDED_LIST_ROOM = 512;

// The whole model state of one run. Set `model_order`, then build_model();
// release it with destroy_model().
//
// Glossary:
//   alloc         where every block of the model comes from.
//   model_order   highest context order, MIN_ORDER to MAX_ORDER.
//   coding_order  the order of the node in hand while a symbol is coded;
//                 model_order between symbols.
//   active_slots  the ten slots of orders -2 to 7, as allocated.
//   active_nodes  active_slots + 2, so that active_nodes[k] is the node of
//                 order k: [-2] control_node, [-1] uniform_node, [0..order]
//                 the current context of each order, the rest NO_NODE.
//   linked_order  the lowest order from which active_nodes up to
//                 model_order are current; orders 1 to linked_order - 1
//                 hold older contexts until a turn escapes to them
//                 (descend_order() in model_update.h). Orders 0 and below
//                 are always current.
//   stage_nodes   from order 1 up, two sets of nodes, one per order, that
//                 hold the contexts in hand that the run meets for the
//                 first time: stage_nodes[stage_set] the current ones, the
//                 other set those the last advance left, read while the
//                 next advance descends past them (context_group.h).
//   staging       stage_nodes[stage_set][model_order]: the context of
//                 model_order in hand when the run meets it first;
//                 staged_parent and staged_symbol say where it hangs, and
//                 staged_index where it hung when staged, when it is kept
//                 alone (see top_context.h).
//   staged_lowest the lowest order whose context in hand is staged; all
//                 above it are too (a context met first extends only
//                 contexts met first); model_order + 1 when none is.
//   staged_group  the group record of the staged contexts when they are
//                 kept together (context_group.h), else 0.
//   left_lowest, left_group  staged_lowest and staged_group of the turn
//                 the advance in progress leaves, when it kept contexts
//                 below the top order in a group; MAX_ORDER + 1 and 0
//                 otherwise.
//   group_start_orders  how many orders, from the lowest that may, can
//                 start a group (0 below order 6; see context_group.h).
//   store         the context tree's storage (storage.h).
//   age           advanced by every flush (wrapping); see the traps of
//                 context_node.h.
//   any_excluded  whether a flag of `excluded` may be set.
//   cum_filled    whether the last compute_cum_counts() filled cum_counts
//                 beyond [0] and [1]; it does only when exclusions apply.
//   cum_marked    whether it also marked the node's symbols as excluded;
//                 false between turns (clear_exclusions() clears it).
//   cum_counts    the cumulative counts of the node last computed by
//                 compute_cum_counts() (see symbol_ranges.h for the layout;
//                 the short path of a turn's first node leaves them).
//   excluded_list the byte values whose flag the turn has set, in the
//                 order set, `excluded_listed` of them, so that a wide node
//                 summed with exclusions, and the clearing at the turn's end,
//                 cost the values excluded instead of all 256;
//                 EXCLUSIONS_UNLISTED when a node marked its values by byte
//                 value (vector code, no list) and only the flags hold.
//   excluded      one flag per byte value: set while the byte has been
//                 offered by a higher order during the current turn.
struct Model {
    Allocator alloc;
    int model_order = DEFAULT_MODEL_ORDER;
    int coding_order = DEFAULT_MODEL_ORDER;
    NodeRef *active_slots = nullptr;
    NodeRef *active_nodes = nullptr;
    int linked_order = 0;
    NodeRef uniform_node = NO_NODE;
    NodeRef control_node = NO_NODE;
    NodeRef stage_nodes[2][MAX_ORDER + 1] = {};
    int stage_set = 0;
    NodeRef staging = NO_NODE;
    NodeRef staged_parent = NO_NODE;
    std::uint8_t staged_symbol = 0;
    int staged_index = 0;
    int staged_lowest = MAX_ORDER + 1;
    std::uint32_t staged_group = 0;
    int left_lowest = MAX_ORDER + 1;
    std::uint32_t left_group = 0;
    int group_start_orders = 0;
    TreeStore store;
    std::uint16_t age = 0;
    bool any_excluded = false;
    bool cum_filled = false;
    bool cum_marked = false;
    std::uint16_t cum_counts[258] = {};
    std::uint16_t excluded_listed = 0;
    std::uint8_t excluded_list[EXCLUDED_LIST_ROOM] = {};
    std::uint8_t excluded[256] = {};
};

// excluded_listed when the flags are not listed.
constexpr std::uint16_t EXCLUSIONS_UNLISTED = 0xFFFF;

// Where an append to the list writes for `listed` values listed: its end,
// or, unlisted, a slot past the 256 that is never read, so that a marking
// loop appends without a test.
inline unsigned exclusion_slot(unsigned listed) { return listed & (EXCLUDED_LIST_ROOM - 1); }

}  // namespace talven
