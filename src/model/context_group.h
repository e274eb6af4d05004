// The contexts one turn meets for the first time, below the top order, kept
// together in one group record instead of one node each, until the run
// meets them again.
//
// Why: on data that repeats little, nearly every turn meets new contexts
// from some order k0 up to the top (from order 3 up, at order 7 on random
// bytes). Each holds one entry, the turn's byte, with the same count and
// the same age: they were all counted in the one update that followed.
// The context of order k extends the one of order k - 1 met at the same
// turn, and its child under the byte is the context of order k + 1 that
// the next turn meets first. So one record of 8 bytes (storage.h,
// GroupRecord) stands for all of them: the byte, its count, its age, and
// the record of the next turn's group, which holds their children. As
// nodes they cost 16 bytes each, four of them a byte of random data at
// order 7; the top order's context, packed in its parent's slot when its
// parent is a node (top_context.h), joins the group when its parent is in
// one.
//
// A slot refers to a context of a group by the group alone:
//   bit 30 set (bit 31 clear), bits 29..0 the record;
// the context's order is one more than that of the node whose slot it is,
// and a grouped context's own children are implied: the context of order
// k + 1 in the record's `next`. Nothing else refers to a grouped context:
// a node's shorter node is a node, and the successor cache (model_update.h)
// holds nodes only.
//
// A turn's new contexts are made in the current set of stage nodes
// (model.h), nodes like any other, so that coding and the update see
// nothing but nodes; the advance that leaves them fills the group record
// (or packs a top context kept alone), and descends past the stage nodes
// of the other set to find or make the next contexts:
//   - a context whose parent was staged by the turn just left is new, and
//     joins the new turn's group;
//   - a context hung as a group's in a node's slot is met again: it gets a
//     node of its own, for good, like a packed context (its entry settled,
//     its shorter node the one the descent found one order down, its slot
//     the group's child). The contexts below it in the same group are its
//     suffixes, met at the same turn, so they got theirs one step before:
//     a group turns into nodes from its lowest order up, and when its top
//     order's context gets one, nothing refers to the record any more, and
//     it is given back. Until then it costs 8 bytes, half of one node;
//   - a context not there yet is new: it joins the turn's group, which it
//     makes when it is the lowest of MIN_GROUP_SPAN or more below the top;
//     else it gets its node at once, and the top order's, alone, is staged
//     as top_context.h says.
// Contexts of order 1 (256 at most) are always nodes.
//
// Requests (memory.h): a grouped context makes the requests its node would
// have made, when it would have made them (its parent's growth, then the
// node's), and getting its node later makes none, as for a packed context.
// The group record itself makes none: it comes with the first context's.
//
// Ages: a record's count is current for its age, compared on 16 bits as a
// node's; the settle walk (model_aging.h) settles every record too.
#pragma once

#include <cstdint>

#include "model/context_node.h"
#include "model/top_context.h"

namespace talven {

constexpr std::uint32_t GROUP_FLAG = 1u << 30;
constexpr std::uint32_t SLOT_KIND_MASK = 3u << 30;

// The lowest order whose new contexts are kept in groups.
constexpr int MIN_GROUPED_ORDER = 2;

// The fewest new contexts below the top order, from MIN_GROUPED_ORDER up,
// with which a turn whose parents are all nodes starts a group. A group
// costs its 8 bytes for as long as its top order's context has no node,
// even when those below it have theirs, and on text most of a group's
// contexts are met again soon, each at the cost of making its node then.
// Random bytes open four a turn from order 3 up at order 7 (and the next
// turns continue the group whatever their span); text at order 7 rarely
// opens four, and with groups of two it ran 1.2 % more instructions. At
// orders 5 and below no group is ever started.
constexpr int MIN_GROUP_SPAN = 4;

inline bool is_grouped(std::uint32_t slot) { return (slot & SLOT_KIND_MASK) == GROUP_FLAG; }

// Whether a slot holds a node (not 0, a packed or a grouped context).
inline bool holds_node(std::uint32_t slot) { return slot - 1 < MAX_NODE_REF; }

inline std::uint32_t group_slot(std::uint32_t group) { return GROUP_FLAG | group; }

inline std::uint32_t slot_group(std::uint32_t slot) { return slot & ~GROUP_FLAG; }

// The one entry of every context of the group, its count as of the model's
// age (eight flushes or more clear it).
inline SymbolCount group_entry(const Model &model, std::uint32_t group)
{
    const GroupRecord &record = group_at(model.store, group);
    const unsigned lag = static_cast<std::uint16_t>(model.age - record.age);
    return SymbolCount{record.symbol, static_cast<std::uint8_t>(unsigned{record.count} >> (lag >= 8 ? 8 : lag))};
}

// Carves the stage nodes, two per order from 1 up to model_order; false
// when memory is exhausted.
bool reserve_stage_nodes(Model &model);

// leave_staged_turn() for a turn that kept its new contexts in a group:
// the record is filled, and the other set of stage nodes made current, so
// that the descent can read the set left.
void leave_group(Model &model);

// The start of an advance: the staged contexts of the turn just coded are
// written where they are kept (the group record filled, or the top
// context packed). A group with contexts below the top order is
// remembered as left_lowest and left_group for the descent past it
// (context_past_staged() in model_update.cpp, which forgets it again); a
// top context, alone or grouped, has no children the descent makes, and
// keeps its stage node, of which the descent reads nothing. Inline: on
// text most advances that search leave nothing staged, or a top context
// alone. Returns whether the turn staged anything (the context in hand
// among it).
inline bool leave_staged_turn(Model &model)
{
    const int order = model.model_order;
    if (model.staged_lowest > order)
        return false;
    if (model.staged_group != 0) {
        if (model.staged_lowest < order) {
            model.left_lowest = model.staged_lowest;
            model.left_group = model.staged_group;
        }
        leave_group(model);
    } else {
        write_back_staged(model);
    }
    model.staged_lowest = order + 1;
    model.staged_group = 0;
    return true;
}

// The end of the descent past a group left: nothing is left staged.
inline void forget_left_group(Model &model)
{
    model.left_lowest = MAX_ORDER + 1;
    model.left_group = 0;
}

// Whether the context of order `order` that the turn just left is staged:
// its children are all new.
inline bool left_staged(const Model &model, int order) { return order >= model.left_lowest; }

// The stage node of `order` that the turn just left.
inline NodeRef left_stage_node(const Model &model, int order) { return model.stage_nodes[model.stage_set ^ 1][order]; }

// Stages the new contexts of orders `from` to model_order, whose parents
// the turn just left staged, in the new turn's group, the first one with
// `shorter` as its shorter node, each next one with the one before. Makes
// the request of a new context's node for each, from the lowest order up,
// as their nodes would. Returns the context of model_order.
NodeRef stage_past_staged(Model &model, int from, NodeRef shorter);

// Stages the new context of order `order` hung in slot `index` of the node
// `parent` (the entry there is its byte), in the new turn's group, the
// group made when there is none yet. The requests are the caller's
// (extend_grouped_context(), context_node.h).
NodeRef stage_grouped(Model &model, NodeRef parent, int index, int order, NodeRef shorter);

// Whether the new context of order `order` joins the turn's group, when
// its parent is a node: when a lower one has made the group, or when it
// starts one, from MIN_GROUPED_ORDER up and with MIN_GROUP_SPAN new
// contexts below the top (all those above it are new too).
inline bool joins_group(const Model &model, int order)
{
    return model.staged_group != 0 ||
           static_cast<unsigned>(order - MIN_GROUPED_ORDER) < static_cast<unsigned>(model.group_start_orders);
}

// The number of orders from which a group may start (model.h): those from
// MIN_GROUPED_ORDER up to model_order - MIN_GROUP_SPAN.
inline int group_start_orders(int model_order)
{
    const int orders = model_order - MIN_GROUP_SPAN - MIN_GROUPED_ORDER + 1;
    return orders > 0 ? orders : 0;
}

// Gives the grouped context of order `order` in slot `index` of `parent`
// (whose value is `slot`) a node of its own, met again: its entry settled,
// `shorter` as its shorter node, its slot the group's child. Returns the
// node. Ends with "Failure #8" when memory is exhausted.
NodeRef ungroup_context(Model &model, NodeRef parent, int index, std::uint32_t slot, int order, NodeRef shorter);

// Brings every group record up to the model's age.
void settle_groups(Model &model);

}  // namespace talven
