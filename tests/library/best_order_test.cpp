// The best-order search (library/best_order.h) and the library's
// compress_best(): the stream it keeps is the one compress() writes at the
// order it names, that order is the smallest (the lowest on a tie); orders
// that cannot win are dropped early and leave nothing behind; one order
// failing does not end the search, all failing does, with the last message.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "library/best_order.h"
#include "codec/model_seam.h"
#include "model/context_node.h"
#include "talven/talven.hpp"

namespace {

using talven::BEST_ORDER_COUNT;
using talven::LOWEST_ORDER;
using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t nbytes, std::uint64_t state = 0x9E3779B97F4A7C15u)
{
    Bytes bytes;
    for (std::size_t i = 0; i < nbytes; i++) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes.push_back(static_cast<std::uint8_t>(state >> 56));
    }
    return bytes;
}

// Text that does not repeat exactly: words drawn from a small vocabulary, so
// that the model keeps allocating as it reads.
Bytes prose(std::size_t nbytes)
{
    static const char *const WORDS[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ",
                                        "and ", "sleeps ", "while ", "a ", "cat ", "watches. ", "Then ", "it "};
    Bytes bytes;
    std::uint64_t state = 12345;
    while (bytes.size() < nbytes) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const char *word = WORDS[(state >> 40) % 16];
        bytes.insert(bytes.end(), word, word + std::char_traits<char>::length(word));
    }
    bytes.resize(nbytes);
    return bytes;
}

Bytes run_of(std::size_t nbytes) { return Bytes(nbytes, 'a'); }

Bytes compress_at(const Bytes &data, int order)
{
    talven::Settings settings;
    settings.order = order;
    Bytes out;
    const talven::Result result = talven::compress(data.data(), data.size(), out, settings);
    EXPECT_TRUE(result.ok) << result.message;
    return out;
}

// What the search must find: the smallest of the single-order streams,
// the lowest order among equals, over the orders `allowed`.
int smallest_order(const std::array<Bytes, BEST_ORDER_COUNT> &streams, const std::set<int> &allowed)
{
    int best = 99;
    for (int order : allowed) {
        const Bytes &stream = streams[order - LOWEST_ORDER];
        if (best == 99 || stream.size() < streams[best - LOWEST_ORDER].size())
            best = order;
    }
    return best;
}

std::array<Bytes, BEST_ORDER_COUNT> every_order(const Bytes &data)
{
    std::array<Bytes, BEST_ORDER_COUNT> streams;
    for (int i = 0; i < BEST_ORDER_COUNT; i++)
        streams[i] = compress_at(data, LOWEST_ORDER + i);
    return streams;
}

std::set<int> all_orders()
{
    std::set<int> orders;
    for (int i = 0; i < BEST_ORDER_COUNT; i++)
        orders.insert(LOWEST_ORDER + i);
    return orders;
}

// A Source over memory that hands out the bytes in pieces of varying size,
// as a pipe does, and can fail at a given byte.
struct PieceSource {
    const Bytes *bytes;
    std::size_t position = 0;
    std::size_t fail_at = SIZE_MAX;  // the read that would pass this position fails
    std::uint64_t state = 7;
};

std::ptrdiff_t read_pieces(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto &source = *static_cast<PieceSource *>(context);
    source.state = source.state * 6364136223846793005u + 1442695040888963407u;
    std::size_t n = std::min<std::size_t>({capacity, source.bytes->size() - source.position,
                                           1 + static_cast<std::size_t>((source.state >> 33) % 40000)});
    if (source.position + n > source.fail_at)
        return -1;
    std::copy_n(source.bytes->begin() + static_cast<std::ptrdiff_t>(source.position), n, buffer);
    source.position += n;
    return static_cast<std::ptrdiff_t>(n);
}

// The stream form's outputs, each order into a vector, with a record of
// what the search told each one. `hold` makes the first write of one order
// wait until the other orders have all ended, so that the search meets it
// with a complete stream already there.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::array<Bytes, BEST_ORDER_COUNT> streams;
    std::array<int, BEST_ORDER_COUNT> discards{};
    std::array<int, BEST_ORDER_COUNT> writes_after_discard{};
    int discarded = 0;
    int hold_order = 99;
    int hold_until_discarded = 0;
    bool held = false;
};

struct RecorderSink {
    Recorder *recorder;
    int index;
};

int record_write(void *context, const unsigned char *bytes, std::size_t nbytes)
{
    auto &sink = *static_cast<RecorderSink *>(context);
    Recorder &recorder = *sink.recorder;
    std::unique_lock guard(recorder.lock);
    if (recorder.discards[sink.index] != 0)
        recorder.writes_after_discard[sink.index]++;
    if (LOWEST_ORDER + sink.index == recorder.hold_order && !recorder.held) {
        recorder.held = true;
        recorder.changed.wait_for(guard, std::chrono::seconds(20),
                                  [&] { return recorder.discarded >= recorder.hold_until_discarded; });
    }
    recorder.streams[sink.index].insert(recorder.streams[sink.index].end(), bytes, bytes + nbytes);
    return 1;
}

void record_discard(void *context, int order)
{
    auto &recorder = *static_cast<Recorder *>(context);
    std::lock_guard guard(recorder.lock);
    recorder.discards[order - LOWEST_ORDER]++;
    recorder.discarded++;
    Bytes().swap(recorder.streams[order - LOWEST_ORDER]);
    recorder.changed.notify_all();
}

struct RecordedSearch {
    Recorder recorder;
    std::array<RecorderSink, BEST_ORDER_COUNT> contexts;
    talven_best_outputs sinks{};
    std::array<talven::OrderReport, BEST_ORDER_COUNT> reports;
    talven::BestOptions options;

    RecordedSearch()
    {
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            contexts[i] = RecorderSink{&recorder, i};
            sinks.write_contexts[i] = &contexts[i];
        }
        sinks.write = record_write;
        sinks.discard_context = &recorder;
        sinks.discard = record_discard;
        options.reports = &reports;
    }

    talven::Result run(const Bytes &data, int &chosen)
    {
        PieceSource source{&data};
        return talven::detail::result_of(talven::run_best_search(read_pieces, &source, sinks, chosen, options));
    }

    // Every order but the chosen one was discarded exactly once, none got
    // bytes after that, and every model was released when its order ended.
    void expect_clean(int chosen) const
    {
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            const int order = LOWEST_ORDER + i;
            EXPECT_EQ(recorder.discards[i], order == chosen ? 0 : 1) << "order " << order;
            EXPECT_EQ(recorder.writes_after_discard[i], 0) << "order " << order;
            EXPECT_EQ(reports[i].held_nbytes, 0u) << "order " << order;
        }
    }
};

struct Case {
    const char *name;
    Bytes data;
};

std::vector<Case> table()
{
    return {
        {"text", prose(40000)},
        {"long run", run_of(200000)},
        {"random bytes", noise(30000)},
        {"empty", {}},
        {"one byte", {'x'}},
    };
}

// The kept stream is compress() at the order named, and no order gives a
// smaller one (none as small at a lower order); both forms agree. The table
// is one where the winners differ, or it would prove little.
TEST(BestOrder, KeepsTheSmallestStreamOfEveryOrder)
{
    std::set<int> winners;
    for (const Case &c : table()) {
        SCOPED_TRACE(c.name);
        const auto streams = every_order(c.data);
        const int expected = smallest_order(streams, all_orders());
        winners.insert(expected);

        Bytes out = {1, 2, 3};
        int chosen = 99;
        const talven::Result result = talven::compress_best(c.data.data(), c.data.size(), out, chosen);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(chosen, expected);
        EXPECT_EQ(out, streams[expected - LOWEST_ORDER]);
        EXPECT_EQ(result.input_nbytes, c.data.size());
        EXPECT_EQ(result.output_nbytes, out.size());

        // The C buffer form: into a buffer just large enough, and into one
        // a byte short, which no order fits.
        const Bytes &kept = streams[expected - LOWEST_ORDER];
        Bytes buffer(kept.size() + 1, 0xEE);
        int c_chosen = 99;
        talven_result c_result =
            talven_compress_best_buffer(c.data.data(), c.data.size(), buffer.data(), kept.size(), nullptr, &c_chosen);
        ASSERT_EQ(c_result.status, TALVEN_OK) << c_result.message;
        EXPECT_EQ(c_chosen, expected);
        EXPECT_EQ(c_result.output_nbytes, kept.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept.size())), kept);
        EXPECT_EQ(buffer.back(), 0xEE) << "written past the capacity";
        c_chosen = 99;
        c_result = talven_compress_best_buffer(c.data.data(), c.data.size(), buffer.data(), kept.size() - 1, nullptr,
                                               &c_chosen);
        EXPECT_EQ(c_result.status, TALVEN_NO_ROOM) << c_result.message;
        EXPECT_EQ(c_result.output_nbytes, 0u);
        EXPECT_EQ(c_chosen, 99);

        RecordedSearch search;
        int stream_chosen = 99;
        const talven::Result streamed = search.run(c.data, stream_chosen);
        ASSERT_TRUE(streamed.ok) << streamed.message;
        EXPECT_EQ(stream_chosen, expected);
        EXPECT_EQ(search.recorder.streams[expected - LOWEST_ORDER], streams[expected - LOWEST_ORDER]);
        search.expect_clean(expected);
    }
    EXPECT_GE(winners.size(), 3u) << "the table should make different orders win";
}

// Inputs many times the ring, read in pieces of odd sizes: every order sees
// the same bytes in the same order, whatever the ring's length.
TEST(BestOrder, EveryOrderReadsTheSameInputThroughTheRing)
{
    Bytes data = prose(400000);
    const Bytes middle = noise(100000, 3);
    data.insert(data.begin() + 150000, middle.begin(), middle.end());
    const auto streams = every_order(data);
    const int expected = smallest_order(streams, all_orders());
    for (std::size_t ring : {1u, 2u, 8u}) {
        SCOPED_TRACE("ring of " + std::to_string(ring));
        RecordedSearch search;
        search.options.ring_blocks = ring;
        int chosen = 99;
        const talven::Result result = search.run(data, chosen);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(chosen, expected);
        EXPECT_EQ(search.recorder.streams[expected - LOWEST_ORDER], streams[expected - LOWEST_ORDER]);
        for (int i = 0; i < BEST_ORDER_COUNT; i++) {
            const auto &report = search.reports[i];
            // An order that completed read everything; one dropped early
            // was already larger than the kept stream, or as large at a
            // higher order.
            const std::size_t kept = streams[expected - LOWEST_ORDER].size();
            if (report.input_nbytes == data.size())
                EXPECT_GE(report.output_nbytes, kept);
            else if (LOWEST_ORDER + i > expected)
                EXPECT_GE(report.output_nbytes, kept) << "order " << LOWEST_ORDER + i;
            else
                EXPECT_GT(report.output_nbytes, kept) << "order " << LOWEST_ORDER + i;
        }
        search.expect_clean(expected);
    }
}

// An order that is behind when a smaller stream completes stops at its next
// block, long before the end of the input, and is discarded. Order -1 codes
// a run at 8 bits a byte while the high orders need a few hundred bytes for
// all of it: held at its first write until the others end, it must then
// stop almost at once.
TEST(BestOrder, AbandonsAnOrderAsSoonAsItIsLarger)
{
    const Bytes data = run_of(1 << 20);
    const auto streams = every_order(data);
    const int expected = smallest_order(streams, all_orders());
    ASSERT_LT(streams[expected - LOWEST_ORDER].size(), 2000u);
    RecordedSearch search;
    search.options.ring_blocks = 256;  // more than the input in pieces: no order waits for the held one
    search.recorder.hold_order = -1;
    search.recorder.hold_until_discarded = BEST_ORDER_COUNT - 2;  // all but order -1 and the winner
    int chosen = 99;
    const talven::Result result = search.run(data, chosen);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(chosen, expected);
    const talven::OrderReport &dropped = search.reports[0];
    EXPECT_EQ(dropped.fate, talven::OrderFate::larger);
    EXPECT_LE(dropped.input_nbytes, 2u << 16) << "order -1 went on long after it could no longer win";
    EXPECT_LT(dropped.output_nbytes, 4096u);
    search.expect_clean(expected);
}

// compress() at `order` on a model of the test's own.
talven::Result compress_with_model(const Bytes &data, int order, talven::Model &model)
{
    PieceSource source{&data};
    Bytes out;
    talven::Settings settings;
    settings.order = order;
    const auto append = [](void *context, const std::uint8_t *bytes, std::size_t nbytes) {
        auto &vector = *static_cast<Bytes *>(context);
        vector.insert(vector.end(), bytes, bytes + nbytes);
        return true;
    };
    return talven::compress(talven::Source{&source, read_pieces}, talven::Sink{&out, append}, settings, model);
}

// The model's allocation requests for compressing `data` at `order`.
std::uint64_t requests_for(const Bytes &data, int order)
{
    talven::Model model;
    EXPECT_TRUE(compress_with_model(data, order, model).ok);
    const std::uint64_t requests = model.alloc.requests;
    talven::destroy_model(model);
    return requests;
}

// Memory exhaustion in some orders, even the one that would have won, ends
// only those: the smallest stream of the others is kept.
TEST(BestOrder, AnOrderOutOfMemoryEndsAlone)
{
    const Bytes data = prose(60000);
    const auto streams = every_order(data);
    const int natural = smallest_order(streams, all_orders());
    ASSERT_GT(requests_for(data, 7), 4000u);
    RecordedSearch search;
    search.options.fail_at[natural - LOWEST_ORDER] = 1;    // while its model is built
    search.options.fail_at[7 - LOWEST_ORDER] = 2000;       // in the middle of the run
    std::set<int> others = all_orders();
    others.erase(natural);
    others.erase(7);
    const int expected = smallest_order(streams, others);
    int chosen = 99;
    const talven::Result result = search.run(data, chosen);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(chosen, expected);
    EXPECT_EQ(search.recorder.streams[expected - LOWEST_ORDER], streams[expected - LOWEST_ORDER]);
    for (int order : {natural, 7}) {
        const talven::OrderReport &report = search.reports[order - LOWEST_ORDER];
        EXPECT_EQ(report.fate, talven::OrderFate::failed) << "order " << order;
        EXPECT_NE(std::string(report.failure).find('#'), std::string::npos) << report.failure;
    }
    EXPECT_LT(search.reports[7 - LOWEST_ORDER].input_nbytes, data.size());
    search.expect_clean(expected);
}

// When every order fails the search fails with the message of the one that
// failed last, and leaves no output. Eight orders fail while their models
// are built; order 2 fails later, well into the input: with a ring of one
// block it cannot get past the second block before the others have ended.
TEST(BestOrder, EveryOrderFailingFailsWithTheLastMessage)
{
    const Bytes data = noise(6 << 16, 11);
    const Bytes head(data.begin(), data.begin() + (2 << 16));
    const Bytes first(data.begin(), data.begin() + (1 << 16));
    const std::uint64_t late = requests_for(head, 2) + 1;
    ASSERT_GT(late, requests_for(first, 2) + 1) << "order 2 must still allocate in the second block";

    talven::Model alone;
    alone.alloc.fail_at = late;
    const talven::Result single = compress_with_model(data, 2, alone);
    talven::destroy_model(alone);
    ASSERT_FALSE(single.ok);

    RecordedSearch search;
    search.options.ring_blocks = 1;
    search.options.fail_at.fill(1);
    search.options.fail_at[2 - LOWEST_ORDER] = late;
    int chosen = 99;
    const talven::Result result = search.run(data, chosen);
    EXPECT_EQ(result.status, TALVEN_NO_MEMORY);
    EXPECT_STREQ(result.message, single.message);
    EXPECT_EQ(chosen, 99);
    search.expect_clean(99);
    for (const auto &report : search.reports)
        EXPECT_EQ(report.fate, talven::OrderFate::failed);
}

// A read failure reaches every order: the search fails with it and keeps
// nothing.
TEST(BestOrder, ReadFailureEndsTheSearch)
{
    const Bytes data = prose(300000);
    RecordedSearch search;
    PieceSource source{&data};
    source.fail_at = 200000;
    int chosen = 99;
    const talven::Result result = talven::detail::result_of(
        talven::run_best_search(read_pieces, &source, search.sinks, chosen, search.options));
    EXPECT_EQ(result.status, TALVEN_READ_FAILED);
    EXPECT_STREQ(result.message, "Had trouble reading the input file!");
    search.expect_clean(99);
}

// Everything written to `report`, which is closed.
std::string text_of(std::FILE *report)
{
    std::rewind(report);
    std::string text;
    for (int c; (c = std::fgetc(report)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(report);
    return text;
}

// Checks the progress text of a search over `data_nbytes` bytes: the bytes
// read, then an order and its bits per byte for each order still running,
// ended by a carriage return and padded to overwrite the line before; a
// line end when the search is over. `figures` gets the bytes read that
// each line shows.
void check_progress(std::string text, std::size_t data_nbytes, std::vector<long> &figures)
{
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();
    std::size_t previous_width = 0;
    long previous_bytes = -1;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\r', start);
        ASSERT_NE(end, std::string::npos) << "every line ends with a carriage return";
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        EXPECT_GE(line.size(), previous_width) << "a shorter line must be padded: " << line;
        previous_width = line.size();
        long bytes = 0;
        int used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%ld:%n", &bytes, &used), 1) << line;
        EXPECT_GT(bytes, previous_bytes);
        EXPECT_LE(bytes, static_cast<long>(data_nbytes));
        previous_bytes = bytes;
        figures.push_back(bytes);
        int order = 0, consumed = 0;
        double bits = 0;
        const char *rest = line.c_str() + used;
        int last_order = LOWEST_ORDER - 1;
        while (std::sscanf(rest, " %d %lf%n", &order, &bits, &consumed) == 2) {
            EXPECT_GT(order, last_order) << line;
            EXPECT_GT(bits, 0.0) << line;
            EXPECT_LT(bits, 9.0) << line;
            last_order = order;
            rest += consumed;
        }
        EXPECT_EQ(std::string(rest).find_first_not_of(' '), std::string::npos) << line;
    }
}

// An input that arrives in pieces (as PieceSource hands them out) with
// `step` of the test's clock between one piece and the next: the clock of
// the progress line, which moves only when the search reads.
struct SlowPipe {
    PieceSource source;
    std::chrono::nanoseconds step;
    std::chrono::nanoseconds now{};
    std::vector<long> bytes_after_read;  // the input read so far, after each piece
};

std::ptrdiff_t read_slow_pipe(void *context, std::uint8_t *buffer, std::size_t capacity)
{
    auto &pipe = *static_cast<SlowPipe *>(context);
    pipe.now += pipe.step;
    const std::ptrdiff_t got = read_pieces(&pipe.source, buffer, capacity);
    if (got > 0)
        pipe.bytes_after_read.push_back(static_cast<long>(pipe.source.position));
    return got;
}

std::chrono::nanoseconds slow_pipe_now(void *context) { return static_cast<SlowPipe *>(context)->now; }

// A search over `data` read from a slow pipe with `step` between its
// pieces, its progress line paced at `interval` by the pipe's clock.
// Returns the progress text. The order that reads a piece has copied all
// the input before it, and its estimate covers that, so from the second
// piece on every piece finds an order to show: a line is due at every piece
// that comes `interval` or more after the last line, whatever the threads'
// speed.
std::string progress_of_slow_pipe(const Bytes &data, std::chrono::nanoseconds step, std::chrono::nanoseconds interval,
                                  SlowPipe &pipe)
{
    std::FILE *report = std::tmpfile();
    EXPECT_NE(report, nullptr);
    if (report == nullptr)
        return "";
    pipe.source.bytes = &data;
    pipe.step = step;
    RecordedSearch search;
    search.options.progress = report;
    search.options.clock = slow_pipe_now;
    search.options.clock_context = &pipe;
    search.options.progress_interval = interval;
    int chosen = 99;
    const talven::Result result =
        talven::detail::result_of(talven::run_best_search(read_slow_pipe, &pipe, search.sinks, chosen, search.options));
    EXPECT_TRUE(result.ok) << result.message;
    return text_of(report);
}

// The progress line: its form, on a search whose lines the test's clock
// paces, and on the public call, paced by the real clock, which prints its
// first line at the second block whatever the machine's speed (the first
// line waits for no interval).
TEST(BestOrder, ProgressLineShowsTheRunningOrders)
{
    using std::chrono::milliseconds;
    const Bytes data = prose(2 << 20);
    SlowPipe pipe;
    const std::string paced = progress_of_slow_pipe(data, milliseconds(40), milliseconds(100), pipe);
    std::vector<long> figures;
    ASSERT_NO_FATAL_FAILURE(check_progress(paced, data.size(), figures));
    EXPECT_GE(figures.size(), 2u);

    std::FILE *report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    talven::Settings settings;
    settings.progress = report;
    Bytes out;
    int chosen = 99;
    ASSERT_TRUE(talven::compress_best(data.data(), data.size(), out, chosen, settings).ok);
    figures.clear();
    ASSERT_NO_FATAL_FAILURE(check_progress(text_of(report), data.size(), figures));
    EXPECT_GE(figures.size(), 1u);
}

// The line comes at most once per interval of the caller's clock, and as
// soon as the interval has passed: with the clock moving `step` a piece,
// the first line at the second piece (the first that finds an order with
// input coded), then one every `pieces_per_line` pieces; a clock that does
// not move gives that first line alone.
TEST(BestOrder, ProgressLineIsPacedByTheCallersClock)
{
    using std::chrono::milliseconds;
    struct PaceCase {
        const char *name;
        milliseconds step;
        milliseconds interval;
        std::size_t pieces_per_line;  // 0: one line only
    };
    const PaceCase cases[] = {
        {"a piece every interval", milliseconds(100), milliseconds(100), 1},
        {"a piece every 40 ms of 100", milliseconds(40), milliseconds(100), 3},
        {"no interval", milliseconds(0), milliseconds(0), 1},
        {"a clock that stands still", milliseconds(0), milliseconds(100), 0},
        {"a piece just short of the interval", milliseconds(99), milliseconds(100), 2},
    };
    const Bytes data = prose(600000);
    for (const PaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        SlowPipe pipe;
        const std::string text = progress_of_slow_pipe(data, c.step, c.interval, pipe);
        std::vector<long> figures;
        ASSERT_NO_FATAL_FAILURE(check_progress(text, data.size(), figures));
        std::vector<long> expected;
        for (std::size_t piece = 1; piece < pipe.bytes_after_read.size();
             piece += c.pieces_per_line == 0 ? pipe.bytes_after_read.size() : c.pieces_per_line)
            expected.push_back(pipe.bytes_after_read[piece]);
        ASSERT_GE(expected.size(), c.pieces_per_line == 0 ? 1u : 5u) << "the input should come in more pieces";
        EXPECT_EQ(figures, expected);
    }
}

}  // namespace
