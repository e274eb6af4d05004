/*
 * Steps the compression loop, the decompression loop and the reference model through the same
 * input and words the first difference between them. A WatchedModel gathers requests and ranges
 * into one record, which each next_turn() ends by taking, so that a record covers exactly one
 * turn. compare_with_reference() first completes a separate compression, since the reader needs a
 * finished stream, then advances the reference, the writer and the reader by one turn each and
 * passes their records to compare_turn(). Whole streams are compared only after the end symbol.
 */
#include "support/model_agreement.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "codec/compress_loop.h"
#include "codec/decompress_loop.h"
#include "common/failure.h"
#include "model/context_node.h"
#include "support/codec_runs.h"

namespace talven_test {

int message_number(const char *message)
{
    // Parsing starts after the first '#' and stops at the first character that is no digit, so the
    // text after the number does not matter. A null message gives 0, as does one without the mark.
    const char *mark = message != nullptr ? std::strchr(message, '#') : nullptr;
    return mark != nullptr ? std::atoi(mark + 1) : 0;
}

namespace {

// A product model of `order`, built with every request watched: the
// requests and ranges seen go to `record` until a turn takes them.
struct WatchedModel {
    talven::Model model;
    TurnRecord record;
    // Both watches carry this object's address as their context, so the object must stay where it
    // was built; hence the deleted copies.
    talven::RequestWatch requests{&seen_request, this};
    talven::RangeWatch ranges{&seen_range, this};
    TurnRecord build_record;

    explicit WatchedModel(int order)
    {
        model.model_order = order;
        // The watch has to be in place before build_model(), or the start model's requests would
        // go unseen. take(0) then moves them into build_record and leaves the record empty for the
        // first turn. compare_turn() compares symbols too, so the 0 must match the symbol in the
        // reference's build record.
        talven::watch_requests(model.alloc, requests);
        talven::build_model(model);
        build_record = take(0);
    }
    ~WatchedModel() { talven::destroy_model(model); }
    WatchedModel(const WatchedModel &) = delete;
    WatchedModel &operator=(const WatchedModel &) = delete;

    // The record of a turn that coded `symbol`.
    TurnRecord take(int symbol)
    {
        record.symbol = symbol;
        // Swapping in a fresh TurnRecord keeps one turn's ranges and requests from running into
        // the next.
        return std::exchange(record, TurnRecord{});
    }
    void see(const talven::CodingRange &range, int order)
    {
        record.ranges.push_back(CodedRange{order, range.low_count, range.high_count, range.scale});
    }
    static void seen_request(void *context, std::uint64_t, const char *message)
    {
        static_cast<WatchedModel *>(context)->record.requests.push_back(message_number(message));
    }
    static void seen_range(void *context, const talven::CodingRange &range, int order)
    {
        static_cast<WatchedModel *>(context)->see(range, order);
    }
};

}  // namespace

struct ProductRun::State {
    // Held by reference, not copied: the caller's input must live as long as the run.
    const Bytes &input;
    std::size_t consumed = 0;
    WatchedModel watched;
    MemorySink sink;
    std::unique_ptr<talven::BitWriter> bits = std::make_unique<talven::BitWriter>();
    talven::ArithEncoder coder{};
    // Declared last because it is built from the model, the coder and the bit writer, and members
    // are initialised in declaration order.
    talven::CompressTurns turns{watched.model, coder, *bits, nullptr};

    State(const Bytes &bytes, int order) : input(bytes), watched(order)
    {
        talven::init_bits(*bits, byte_sink(sink));
        talven::init_coder(coder);
    }
};

ProductRun::ProductRun(const Bytes &input, int order)
    : state_(std::make_unique<State>(input, order)), build_record(state_->watched.build_record)
{
}

// Defaulted here, where State is complete; the unique_ptr could not delete the incomplete type the
// header declares.
ProductRun::~ProductRun() = default;

const Bytes &ProductRun::stream() const { return state_->sink.bytes; }

TurnRecord ProductRun::next_turn()
{
    State &s = *state_;
    // compress_stream()'s turn, with the input in hand.
    int symbol = talven::FLUSH_SYMBOL;
    // When begin_compress_turn() returns true the turn is a flush: the symbol stays FLUSH_SYMBOL
    // and no input byte is consumed. Otherwise the next byte is taken, or END_SYMBOL once the
    // input is used up, which for an empty input is at the first such turn.
    if (!talven::begin_compress_turn(s.turns, static_cast<std::int64_t>(s.consumed)))
        symbol = s.consumed < s.input.size() ? s.input[s.consumed++] : talven::END_SYMBOL;
    talven::code_compress_turn(s.turns, symbol, [&s](const talven::CodingRange &range) {
        // The callback is given no order, so it is read from the model while the range is being
        // coded. The range is recorded before the check below, so a refused one still reaches the
        // comparison.
        s.watched.see(range, s.watched.model.coding_order);
        // A range the coder would refuse (a faulty model's) is recorded, not
        // coded, so that the comparison names it instead of the coder's
        // assertion ending the run.
        if (range.low_count < range.high_count && range.high_count <= range.scale &&
            range.scale <= talven::LARGEST_SCALE)
            talven::encode_range(s.coder, *s.bits, range.low_count, range.high_count, range.scale);
    });
    if (symbol == talven::END_SYMBOL)
        talven::finish_compress(s.turns, static_cast<std::int64_t>(s.consumed));
    return s.watched.take(symbol);
}

struct ProductDecodeRun::State {
    // Points into the caller's stream without copying it, so those bytes must outlive the run.
    MemorySource source;
    std::unique_ptr<talven::ByteReader> reader = std::make_unique<talven::ByteReader>();
    talven::ArithDecoder decoder{};
    WatchedModel watched;
    talven::DecompressTurns turns{watched.model, decoder, nullptr};
    std::int64_t decoded_nbytes = 0;

    State(const Bytes &stream, int order) : source(stream), watched(order)
    {
        // The reader is set up on its source first, since the decoder is then initialised from
        // that reader.
        talven::init_reader(*reader, byte_source(source));
        talven::init_decoder(decoder, *reader);
    }
};

ProductDecodeRun::ProductDecodeRun(const Bytes &stream, int order)
    : state_(std::make_unique<State>(stream, order)), build_record(state_->watched.build_record)
{
}

ProductDecodeRun::~ProductDecodeRun() = default;

TurnRecord ProductDecodeRun::next_turn()
{
    State &s = *state_;
    const int symbol = talven::decompress_turn(s.turns, s.decoded_nbytes, s.watched.ranges);
    // Adds one for a byte value, 0 included, and nothing for a negative symbol.
    s.decoded_nbytes += symbol >= 0;
    return s.watched.take(symbol);
}

namespace {

std::string symbol_name(int symbol)
{
    if (symbol == talven::FLUSH_SYMBOL)
        return "FLUSH_SYMBOL";
    if (symbol == talven::END_SYMBOL)
        return "END_SYMBOL";
    std::ostringstream out;
    out << "byte " << symbol;
    return out.str();
}

// The context of order k before input byte `position`: the k bytes before
// it, oldest first, with zero bytes before the start of the input.
std::string context_bytes(const Bytes &input, std::size_t position, int k)
{
    // Negative orders have no context bytes: -1 names the uniform node and any lower order the
    // control node.
    if (k < 0)
        return k == -1 ? "uniform_node" : "control_node";
    std::ostringstream out;
    out << "context [";
    for (int i = k; i >= 1; i--) {
        // Position 1 with k = 2 after the input byte 97 gives "context [0 97]": the older byte
        // would lie before the input, so it shows as zero.
        const std::uint8_t byte = position >= static_cast<std::size_t>(i) ? input[position - i] : 0;
        out << (i == k ? "" : " ") << static_cast<int>(byte);
    }
    out << "]";
    return out.str();
}

std::string range_text(const CodedRange &range)
{
    std::ostringstream out;
    out << "(" << range.low_count << ", " << range.high_count << ", " << range.scale << ") at order " << range.order;
    return out.str();
}

// A request as the message that would report its failure names it.
std::string request_text(const std::vector<int> &requests, std::size_t i)
{
    constexpr int LAST_FAILURE = 8;  // "Failure #1" to "#8", then "Error #9" to "#11"
    // An index past the end is expected here: compare_turn() walks to the longer of two lists, and
    // the shorter one has nothing to name.
    if (i >= requests.size())
        return "no request";
    std::ostringstream out;
    out << (requests[i] <= LAST_FAILURE ? "Failure #" : "Error #") << requests[i];
    return out.str();
}

// The first difference between the product's record and the reference's,
// or "" when they agree. `position` is the input bytes read before the turn.
std::string compare_turn(const TurnRecord &product, const TurnRecord &reference, const Bytes &input,
                         std::size_t position, int order, const char *side)
{
    if (product.symbol == reference.symbol && product.ranges == reference.ranges &&
        product.requests == reference.requests)
        return "";
    std::ostringstream out;
    // The symbol is checked before the ranges because a different symbol would usually change them
    // as well, and naming the range would hide the cause.
    if (product.symbol != reference.symbol) {
        out << side << " codes " << symbol_name(product.symbol) << " where the reference codes "
            << symbol_name(reference.symbol);
        return out.str();
    }
    // Running to the longer list catches a side that stops early. With two ranges against three,
    // and the first two equal, index 2 is reported as "range 3", with "codes nothing more" for the
    // shorter side.
    const std::size_t ranges = std::max(product.ranges.size(), reference.ranges.size());
    for (std::size_t i = 0; i < ranges; i++) {
        const bool both = i < product.ranges.size() && i < reference.ranges.size();
        if (both && product.ranges[i] == reference.ranges[i])
            continue;
        // The node is the reference's: it visits the orders in turn.
        const int k = i < reference.ranges.size() ? reference.ranges[i].order : order - static_cast<int>(i);
        out << "range " << i + 1 << " of the turn, in the node of order " << k << " ("
            << context_bytes(input, position, k) << "): " << side << " "
            << (i < product.ranges.size() ? range_text(product.ranges[i]) : "codes nothing more") << ", reference "
            << (i < reference.ranges.size() ? range_text(reference.ranges[i]) : "codes nothing more");
        return out.str();
    }
    const std::size_t requests = std::max(product.requests.size(), reference.requests.size());
    for (std::size_t i = 0; i < requests; i++) {
        if (i < product.requests.size() && i < reference.requests.size() &&
            product.requests[i] == reference.requests[i])
            continue;
        out << "request " << i + 1 << " of the turn: " << side << " " << request_text(product.requests, i)
            << ", reference " << request_text(reference.requests, i);
        // The node is named only if the reference noted an order for this request. A request that
        // only the product made has no such entry, so the text ends after the two request names.
        if (i < reference.request_orders.size() && reference.request_orders[i] != NO_REQUEST_ORDER) {
            const int k = reference.request_orders[i];
            // A request made after the turn's byte was read belongs to a context that includes
            // that byte. At position 10 and order 2, the context is input bytes 9 and 10 in that
            // case, and 8 and 9 otherwise.
            const std::size_t end = position + (reference.request_after_byte[i] ? 1 : 0);
            out << " for the node of order " << k << " (" << context_bytes(input, end, k) << ")";
        }
        return out.str();
    }
    return "";
}

}  // namespace

Agreement compare_with_reference(const Bytes &input, int order)
{
    Agreement agreement;
    std::ostringstream where;
    where << "order " << order << ", ";
    // The writer's stream, for the reader: written ahead by a watched run,
    // which codes no range the coder would refuse (the loop itself would
    // stop at the coder's assertion before anything could be named).
    Bytes written_ahead;
    {
        ProductRun ahead(input, order);
        while (ahead.next_turn().symbol != talven::END_SYMBOL) {
        }
        written_ahead = ahead.stream();
    }
    ProductRun writer(input, order);
    ProductDecodeRun reader(written_ahead, order);
    ReferenceRun reference(input, order);
    // The start models are compared before any turn, at position 0. The writer comes first, so it
    // is the side named if both differ.
    for (const auto &[side, record] : {std::pair{"writer", &writer.build_record}, std::pair{"reader", &reader.build_record}}) {
        if (std::string diff = compare_turn(*record, reference.build_record, input, 0, order, side); !diff.empty()) {
            agreement.disagreement = where.str() + "building the model: " + diff;
            return agreement;
        }
    }
    agreement.requests = reference.build_record.requests.size();
    for (;;) {
        // Read before next_turn(), which may consume a byte: the contexts in a report are those in
        // force when the turn began.
        const std::size_t position = reference.consumed();
        const TurnRecord ours = reference.next_turn();
        agreement.turns++;
        // Called only when a report is needed; it captures by reference, so it sees the turn
        // number already incremented.
        const auto turn = [&] {
            std::ostringstream out;
            out << where.str() << "turn " << agreement.turns << " (" << symbol_name(ours.symbol) << ", after "
                << position << " input bytes): ";
            return out.str();
        };
        const TurnRecord written = writer.next_turn();
        if (std::string diff = compare_turn(written, ours, input, position, order, "writer"); !diff.empty()) {
            agreement.disagreement = turn() + diff;
            return agreement;
        }
        TurnRecord read;
        // A corrupt or misread stream surfaces as a Fatal from the decoder. It is caught here to
        // be reported with its turn, while a Fatal from the writer or the reference passes to the
        // caller.
        try {
            read = reader.next_turn();
        } catch (const talven::Fatal &fatal) {
            agreement.disagreement = turn() + "the reader rejects the stream: " + fatal.message;
            return agreement;
        }
        if (std::string diff = compare_turn(read, ours, input, position, order, "reader"); !diff.empty()) {
            agreement.disagreement = turn() + diff;
            return agreement;
        }
        // Reached only when both sides agreed, so the reference's counts stand for all three. A
        // turn that disagrees is counted in turns but not in these totals.
        agreement.flushes += ours.symbol == talven::FLUSH_SYMBOL;
        agreement.ranges += ours.ranges.size();
        agreement.requests += ours.requests.size();
        if (ours.symbol == talven::END_SYMBOL)
            break;
    }
    agreement.rescales = reference.model().rescales;
    agreement.count_halvings = reference.model().count_halvings;
    const Bytes loop_stream = compress_bytes(input, order);
    // The writer is checked first: if the watched run differs from the plain loop, its agreement
    // with the reference says nothing about that loop. The counts gathered so far are returned
    // either way.
    if (writer.stream() != loop_stream)
        agreement.disagreement = where.str() + "the watched run wrote another stream than compress_stream()";
    else if (reference.stream() != loop_stream)
        agreement.disagreement = where.str() + "the reference's stream differs from compress_stream()'s";
    return agreement;
}

}  // namespace talven_test
