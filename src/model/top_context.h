// Contexts of the top order (model_order, from order 1 up) that hold one
// entry live packed in their parent's children slot instead of in a node.
//
// Why: on data that repeats little, nearly every context of the top order
// is met once and holds one entry. As a node it costs 16 bytes; packed it
// costs nothing beyond the slot its parent (the context of order
// model_order - 1 under which it hangs, by its last byte) has anyway. On
// 2.5 MB of random bytes at order 3 the peak falls from 31 to 17 bytes per
// input byte.
//
// A children slot of a node of order model_order - 1 holds one of:
//   0                 no context yet;
//   a node reference  the context's node (below 2^31: the node pool is
//                     capped there, see MAX_NODE_REF);
//   a packed context  bit 31 set, then
//                       bits 30..16  the low 15 bits of the age its count
//                                    is current for,
//                       bits 15..8   the count,
//                       bits  7..0   the symbol.
// A packed context holds exactly one entry (its count may have aged to 0).
//
// The context in hand is always a node, so that coding and the update see
// nothing but nodes:
//   - a context met for the first time is made in the staging node, one
//     node of the pool kept for it; Model records the parent and the
//     symbol under which it hangs, and the parent's slot holds the staging
//     reference. When the advance leaves it, it holds the one byte counted
//     in it and is packed into that slot. (When the turn keeps its new
//     contexts below the top in a group, or the parent is in one, the top
//     context joins that group instead: context_group.h.)
//   - a packed context met again gets a node of its own, for good. On text
//     a context met twice is likely to be met often: as a node it holds
//     its shorter node and is found through the successor cache instead of
//     two searches. On random bytes a second meeting nearly always brings
//     a second entry, which needs a node anyway.
// A node is never packed again: nodes never move or go away, so the
// successors the top order caches (model_update.h) stay right. The cache
// holds nodes only, never the staging node.
//
// Invariants:
//   - the staging reference is in exactly one slot, its parent's, while
//     active_nodes[model_order] is the staging node kept alone (no
//     group), and nowhere otherwise;
//   - a context is packed only after the turn's byte was counted in it
//     (every byte is counted at model_order; a flush turn does not
//     advance), so a packed context is never empty and its age is the
//     model's;
//   - ages are compared on 15 bits: SETTLE_PERIOD (model_aging.h) is
//     2^14, so a packed context never lags the model by more, and the
//     settle walk settles packed slots too.
#pragma once

#include <cstdint>

#include "model/context_node.h"

namespace talven {

constexpr std::uint32_t PACKED_FLAG = 1u << 31;
constexpr unsigned PACKED_AGE_SHIFT = 16;
constexpr std::uint32_t PACKED_AGE_MASK = 0x7FFFu;
constexpr unsigned PACKED_COUNT_SHIFT = 8;

inline bool is_packed(std::uint32_t slot) { return (slot & PACKED_FLAG) != 0; }

// The slot value of a context holding `entry`, its count current for `age`.
inline std::uint32_t pack_context(SymbolCount entry, std::uint16_t age)
{
    return PACKED_FLAG | (std::uint32_t{age} & PACKED_AGE_MASK) << PACKED_AGE_SHIFT |
           std::uint32_t{entry.count} << PACKED_COUNT_SHIFT | entry.symbol;
}

inline SymbolCount packed_entry(std::uint32_t slot)
{
    return SymbolCount{static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(slot >> PACKED_COUNT_SHIFT)};
}

// The packed context brought up to the model's age: its count shifted
// right once per flush it has not seen (eight clear it).
inline std::uint32_t settled_packed(const Model &model, std::uint32_t slot)
{
    const unsigned lag = (model.age - ((slot >> PACKED_AGE_SHIFT) & PACKED_AGE_MASK)) & PACKED_AGE_MASK;
    if (lag == 0)
        return slot;
    SymbolCount entry = packed_entry(slot);
    entry.count = static_cast<std::uint8_t>(unsigned{entry.count} >> (lag >= 8 ? 8 : lag));
    return pack_context(entry, model.age);
}

// The node of its own that a context kept without one (packed, or in a
// group: context_group.h) gets when the run meets it again: one entry,
// `entry`, settled, `shorter` as its shorter node, its slot empty. Ends
// with "Failure #8" when memory is exhausted, as a new context's node
// does.
NodeRef node_met_again(Model &model, SymbolCount entry, NodeRef shorter);

// Gives the context packed in slot `index` of `parent` a node of its own,
// as the run meets it again: its entry in the compact form, settled, with
// `shorter` as its shorter node (a packed context does not hold it).
// Returns the node. Ends with "Failure #8" when memory is exhausted, as a
// new context's node does.
NodeRef unpack_context(Model &model, NodeRef parent, int index, NodeRef shorter);

// Makes a new, empty context the one in hand, hung in slot `index` of
// `parent` (whose entry there is `symbol`). Returns the staging node.
NodeRef stage_new(Model &model, NodeRef parent, int index, std::uint8_t symbol, NodeRef shorter);

// Packs the staged context into its parent's slot, as the advance leaves
// it.
void write_back_staged(Model &model);

}  // namespace talven
