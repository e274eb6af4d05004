#include "model/model_aging.h"

#include "model/symbol_ranges.h"
#include "model/top_context.h"

namespace talven {

void settle_tree(Model &model, NodeRef ref, int order)
{
    ContextNode &node = node_at(model, ref);
    settle_counts(model, node);
    // The slots of a node at model_order hold successors, not children.
    if (order == model.model_order)
        return;
    // Settling allocates nothing, so the slots stay where they are.
    if (NodeRef *children = children_of(model, node); children != nullptr) {
        for (int i = 0; i <= node.top; i++) {
            if (is_packed(children[i]))
                children[i] = settled_packed(model, children[i]);
            else if (children[i] != NO_NODE)
                settle_tree(model, children[i], order + 1);
        }
    }
}

void age_model(Model &model)
{
    if (model.model_order < 0)
        return;
    model.age++;
    if (model.age % SETTLE_PERIOD == 0)
        settle_tree(model, model.active_nodes[0], 0);
}

void learn_flush(Model &model)
{
    age_model(model);
    model.coding_order = model.model_order;
    clear_exclusions(model);
}

}  // namespace talven
