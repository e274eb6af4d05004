#include "model/model_aging.h"

#include "model/symbol_ranges.h"

namespace talven {

void halve_tree(Model &model, ContextNode *node)
{
    if (node->children != nullptr) {
        for (int i = 0; i <= node->top; i++) {
            if (node->children[i] != nullptr)
                halve_tree(model, node->children[i]);
        }
    }
    halve_node(model, node);
}

void age_model(Model &model)
{
    if (model.model_order < 0)
        return;
    halve_tree(model, model.active_nodes[0]);
}

void learn_flush(Model &model)
{
    age_model(model);
    model.coding_order = model.model_order;
    clear_exclusions(model);
}

}  // namespace talven
