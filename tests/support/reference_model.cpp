#include "support/reference_model.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "codec/flush_trigger.h"
#include "coder/arith_encoder.h"
#include "model/model.h"  // FLUSH_SYMBOL, END_SYMBOL: the values of the events

namespace talven_test {

namespace {

constexpr int CONTROL_ORDER = -2;
constexpr int UNIFORM_ORDER = -1;
constexpr int RESCALE_LIMIT = 16383;  // a scale this large halves the node
constexpr int COUNT_LIMIT = 255;      // a count reaching it halves the node
constexpr int NO_CHILD = -1;

// The request numbers: the message that reports each allocation's failure.
enum Request {
    ACTIVE_TABLE = 1,
    UNIFORM_RECORD = 2,
    UNIFORM_ENTRIES = 3,
    CONTROL_RECORD = 4,
    CONTROL_ENTRIES = 5,
    NEW_CHILD_SLOT = 6,
    NEW_ENTRY = 7,
    NEW_NODE = 8,
    APPENDED_SLOT = 9,
    APPENDED_ENTRY = 10,
    SHRUNK_ENTRIES = 11,
};

void request(ReferenceModel &model, Request number, int order, bool after_byte = false)
{
    model.turn.requests.push_back(number);
    model.turn.request_orders.push_back(order);
    model.turn.request_after_byte.push_back(after_byte);
}

int &active(ReferenceModel &model, int order) { return model.active[order - CONTROL_ORDER]; }

int top(const ReferenceNode &node) { return static_cast<int>(node.entries.size()) - 1; }

int new_node(ReferenceModel &model, int shorter)
{
    model.nodes.push_back(ReferenceNode{});
    model.nodes.back().shorter = shorter;
    model.is_live.push_back(false);
    return static_cast<int>(model.nodes.size()) - 1;
}

// The index of the first entry holding `symbol`, or top + 1.
int find_entry(const ReferenceNode &node, int symbol)
{
    int i = 0;
    while (i <= top(node) && node.entries[i].symbol != symbol)
        i++;
    return i;
}

// Every count shifted right by one. A node without a children array then
// drops its trailing zero counts, and its entries array with the last.
void halve_node(ReferenceModel &model, int id, int order)
{
    ReferenceNode &node = model.nodes[id];
    if (node.entries.empty())
        return;
    for (ReferenceEntry &entry : node.entries)
        entry.count = static_cast<std::uint8_t>(entry.count >> 1);
    if (node.entries.back().count != 0 || node.has_children)
        return;
    while (!node.entries.empty() && node.entries.back().count == 0)
        node.entries.pop_back();
    if (!node.entries.empty())
        request(model, SHRUNK_ENTRIES, order);
}

// Hangs a new node, whose `shorter` is `shorter`, under `symbol` in the node
// `id` of order `order`, appending {symbol, 0} when the node lacks it.
// Returns the new node, of order `order` + 1, a context that ends with the
// turn's byte when `advancing`.
int extend_context(ReferenceModel &model, int id, int symbol, int shorter, int order, bool advancing)
{
    const int i = find_entry(model.nodes[id], symbol);
    if (i > top(model.nodes[id])) {
        // Both arrays are asked for before either is tested.
        request(model, NEW_CHILD_SLOT, order);
        request(model, NEW_ENTRY, order);
        ReferenceNode &node = model.nodes[id];
        node.has_children = true;
        node.children.push_back(NO_CHILD);
        node.entries.push_back(ReferenceEntry{static_cast<std::uint8_t>(symbol), 0});
    }
    request(model, NEW_NODE, order + 1, advancing);
    const int child = new_node(model, shorter);
    model.nodes[id].children[i] = child;
    return child;
}

// cum_counts for the node in hand (of order coding_order), halving it while
// its scale reaches the limit; then the node's offered symbols, all but the
// last entry, are excluded for the lower orders.
void compute_cum_counts(ReferenceModel &model, int id)
{
    int *cum = model.cum_counts;
    for (;;) {
        const ReferenceNode &node = model.nodes[id];
        const int t = top(node);
        cum[t + 2] = 0;
        int largest = 0;
        for (int i = t + 2; i >= 2; i--) {
            const ReferenceEntry entry = node.entries[i - 2];
            const bool counted =
                entry.count != 0 && (model.coding_order == CONTROL_ORDER || !model.excluded[entry.symbol]);
            cum[i - 1] = cum[i] + (counted ? entry.count : 0);
            largest = std::max(largest, int{entry.count});
        }
        cum[0] = largest == 0 ? 1 : cum[1] + ((256 - t) * t / 256) / largest + 1;
        if (cum[0] < RESCALE_LIMIT)
            break;
        halve_node(model, id, model.coding_order);
        model.rescales++;
    }
    const ReferenceNode &node = model.nodes[id];
    for (int i = 0; i < top(node); i++) {
        if (node.entries[i].count != 0)
            model.excluded[node.entries[i].symbol] = true;
    }
}

// Right after compute_cum_counts(): the symbol's range, or the escape's when
// the node lacks it or holds it with count 0. found tells which.
CodedRange locate_symbol(const ReferenceModel &model, int id, int symbol, bool &found)
{
    const ReferenceNode &node = model.nodes[id];
    const int *cum = model.cum_counts;
    // control_node holds the events with their sign reversed; elsewhere an
    // event is never found.
    const int sought = model.coding_order == CONTROL_ORDER ? -symbol : symbol;
    const int i = sought < 0 ? top(node) + 1 : find_entry(node, sought);
    found = i <= top(node) && node.entries[i].count != 0;
    const int low = found ? cum[i + 2] : cum[1];
    const int high = found ? cum[i + 1] : cum[0];
    return CodedRange{model.coding_order, static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high),
                      static_cast<std::uint16_t>(cum[0])};
}

// Counts `byte` in the node `id` of order `order`.
void bump_count(ReferenceModel &model, int id, int byte, int order)
{
    const int i = find_entry(model.nodes[id], byte);
    if (i > top(model.nodes[id])) {
        request(model, APPENDED_SLOT, order);
        model.nodes[id].has_children = true;
        model.nodes[id].children.push_back(NO_CHILD);
        request(model, APPENDED_ENTRY, order);
        model.nodes[id].entries.push_back(ReferenceEntry{static_cast<std::uint8_t>(byte), 0});
    }
    ReferenceNode &node = model.nodes[id];
    // One exchange with the first entry of the run of equal counts.
    int j = i;
    while (j > 0 && node.entries[j - 1].count == node.entries[i].count)
        j--;
    if (j != i) {
        std::swap(node.entries[i].symbol, node.entries[j].symbol);
        if (node.has_children)
            std::swap(node.children[i], node.children[j]);
    }
    node.entries[j].count++;
    if (!model.is_live[id]) {
        model.is_live[id] = true;
        model.live.push_back(id);
    }
    if (node.entries[j].count == COUNT_LIMIT) {
        halve_node(model, id, order);
        model.count_halvings++;
    }
}

// The node of order n for the context that follows the node `id` of order n
// and `byte`, made when the run meets it first.
int next_context(ReferenceModel &model, int id, int byte, int n)
{
    const int p = model.nodes[id].shorter;
    if (n == 0)
        return model.nodes[p].children[0];
    const int i = find_entry(model.nodes[p], byte);
    if (i <= top(model.nodes[p]) && model.nodes[p].children[i] != NO_CHILD)
        return model.nodes[p].children[i];
    const int q = next_context(model, p, byte, n - 1);
    return extend_context(model, p, byte, q, n - 1, true);
}

void learn_byte(ReferenceModel &model, int byte)
{
    for (int k = std::max(model.coding_order, 0); k <= model.model_order; k++)
        bump_count(model, active(model, k), byte, k);
    model.coding_order = model.model_order;
    std::fill(std::begin(model.excluded), std::end(model.excluded), false);
    if (model.model_order < 0)
        return;
    active(model, model.model_order) = next_context(model, active(model, model.model_order), byte, model.model_order);
    for (int k = model.model_order - 1; k >= 1; k--)
        active(model, k) = model.nodes[active(model, k + 1)].shorter;
}

// Every count of the tree halved, at once.
void age_model(ReferenceModel &model)
{
    std::vector<int> still_live;
    for (const int id : model.live) {
        halve_node(model, id, NO_REQUEST_ORDER);
        ReferenceNode &node = model.nodes[id];
        const bool any = std::any_of(node.entries.begin(), node.entries.end(),
                                     [](const ReferenceEntry &entry) { return entry.count != 0; });
        if (any)
            still_live.push_back(id);
        model.is_live[id] = any;
    }
    model.live = std::move(still_live);
    model.coding_order = model.model_order;
    std::fill(std::begin(model.excluded), std::end(model.excluded), false);
}

}  // namespace

void build_reference(ReferenceModel &model, int order)
{
    model = ReferenceModel{};
    model.model_order = order;
    model.coding_order = order;
    request(model, ACTIVE_TABLE, NO_REQUEST_ORDER);
    request(model, UNIFORM_RECORD, NO_REQUEST_ORDER);
    model.uniform_node = new_node(model, -1);
    active(model, UNIFORM_ORDER) = model.uniform_node;
    // The chain of all-zero contexts: the model starts as if the input were
    // preceded by model_order zero bytes.
    for (int k = 0; k <= order; k++) {
        const int lower = active(model, k - 1);
        active(model, k) = extend_context(model, lower, 0, lower, k - 1, false);
    }
    // uniform_node trades the entry {0, 0} of the chain for the 256 byte
    // values, count 1 each; its single children slot keeps the order-0 node.
    request(model, UNIFORM_ENTRIES, NO_REQUEST_ORDER);
    ReferenceNode &uniform = model.nodes[model.uniform_node];
    uniform.entries.clear();
    for (int b = 0; b < 256; b++)
        uniform.entries.push_back(ReferenceEntry{static_cast<std::uint8_t>(b), 1});
    request(model, CONTROL_RECORD, NO_REQUEST_ORDER);
    model.control_node = new_node(model, -1);
    request(model, CONTROL_ENTRIES, NO_REQUEST_ORDER);
    model.nodes[model.control_node].entries = {ReferenceEntry{2, 1}, ReferenceEntry{1, 1}};
    active(model, CONTROL_ORDER) = model.control_node;
}

TurnRecord code_reference_turn(ReferenceModel &model, int symbol)
{
    model.turn = TurnRecord{};
    model.turn.symbol = symbol;
    assert(model.coding_order == model.model_order && "a turn starts at the highest order");
    for (;;) {
        const int id = active(model, model.coding_order);
        compute_cum_counts(model, id);
        bool found = false;
        model.turn.ranges.push_back(locate_symbol(model, id, symbol, found));
        if (found)
            break;
        assert(model.coding_order > CONTROL_ORDER && "control_node holds both events");
        model.coding_order--;
    }
    if (symbol == talven::FLUSH_SYMBOL)
        age_model(model);
    else if (symbol >= 0)
        learn_byte(model, symbol);
    return std::exchange(model.turn, TurnRecord{});
}

struct ReferenceRun::Coder {
    talven::BitWriter bits;
    talven::ArithEncoder encoder;
    talven::FlushTrigger trigger;
};

ReferenceRun::ReferenceRun(const Bytes &input, int order) : input_(input), coder_(std::make_unique<Coder>())
{
    build_reference(model_, order);
    build_record = std::exchange(model_.turn, TurnRecord{});
    talven::init_bits(coder_->bits, byte_sink(sink_));
    talven::init_coder(coder_->encoder);
}

ReferenceRun::~ReferenceRun() = default;

TurnRecord ReferenceRun::next_turn()
{
    Coder &c = *coder_;
    if (talven::count_turn(c.trigger))
        talven::check_ratio(c.trigger, static_cast<std::int64_t>(consumed_), talven::output_estimate(c.encoder, c.bits),
                            nullptr);
    int symbol = talven::FLUSH_SYMBOL;
    if (!c.trigger.flush_pending)
        symbol = consumed_ < input_.size() ? input_[consumed_++] : talven::END_SYMBOL;
    TurnRecord record = code_reference_turn(model_, symbol);
    for (const CodedRange &range : record.ranges)
        talven::encode_range(c.encoder, c.bits, range.low_count, range.high_count, range.scale);
    if (symbol == talven::FLUSH_SYMBOL)
        c.trigger.flush_pending = false;
    if (symbol == talven::END_SYMBOL) {
        talven::finish_encoding(c.encoder, c.bits);
        talven::drain_bits(c.bits);
    }
    return record;
}

}  // namespace talven_test
