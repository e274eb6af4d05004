// Hostile compressed files: every way of damaging a few small streams, read
// back by the decoder.
//
// The rule every damaged stream must obey: the decoder rejects it with a
// damage message, or, if it decodes cleanly, it is exactly the stream that
// talven writes for the data it decoded to at that order. Anything else
// means the decoder handed out bytes that the file does not stand for.
//
// Damage tried on each stream: a cut at every length shorter than the
// stream (also read one byte per read call, so a cut meets every refill),
// every single bit flipped, bytes appended (several lengths and patterns),
// and decoding at each of the eight wrong orders. The same damage is then
// put through untalven as a program, which must also leave no file at its
// target when it rejects the stream.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/in_process.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;
using talven::MAX_ORDER;
using talven::MIN_ORDER;

struct StreamCase {
    const char *name;
    int order;
    Bytes data;
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

Bytes run_then_prose()
{
    Bytes data(300, 'a');  // one count passes 255: the node is halved
    const Bytes tail = prose(120);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

// Small streams that between them take the decoder through its corners:
// deep contexts, flushes at order -1 and with aging, halving, no data.
std::vector<StreamCase> stream_cases()
{
    return {
        {"prose_order2", 2, prose(300)},
        {"prose_order7", 7, prose(240)},
        {"noise_order_minus1", -1, random_bytes(700, 3)},  // flushes, nothing to age
        {"noise_order4", 4, random_bytes(600, 4)},         // flushes that age the tree
        {"run_order0", 0, run_then_prose()},
        {"empty_order3", 3, {}},
    };
}

// How the damaged streams of one kind ended.
struct Tally {
    std::size_t tried = 0;
    std::size_t rejected = 0;
    std::size_t accepted = 0;  // decoded cleanly and proved to be the compressor's own stream
};

// The rule above for one damaged stream.
::testing::AssertionResult rejected_or_canonical(const Bytes &stream, int order, Tally &tally,
                                                 std::size_t chunk = WHOLE)
{
    tally.tried++;
    MemorySink decoded;
    RunSettings settings;
    settings.order = order;
    settings.chunk = chunk;
    const RunResult result = decompress_into(stream.data(), stream.size(), byte_sink(decoded), settings);
    if (!result.ok()) {
        if (!is_damage(result.failure))
            return ::testing::AssertionFailure() << "rejected with \"" << result.failure << "\"";
        tally.rejected++;
        return ::testing::AssertionSuccess();
    }
    if (compress_bytes(decoded.bytes, order) != stream)
        return ::testing::AssertionFailure() << "accepted, but it is not the stream talven writes for the "
                                             << decoded.bytes.size() << " bytes it decoded to";
    tally.accepted++;
    return ::testing::AssertionSuccess();
}

void print_tally(const char *what, const Tally &tally)
{
    std::printf("%-40s %6zu tried, %6zu rejected, %4zu decoded to data whose stream they are\n", what, tally.tried,
                tally.rejected, tally.accepted);
}

class DamagedStream : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override
    {
        stream = compress_bytes(GetParam().data, GetParam().order);
        // The undamaged stream must decode, or the cases below prove nothing.
        MemorySink decoded;
        RunSettings settings;
        settings.order = GetParam().order;
        ASSERT_TRUE(decompress_into(stream.data(), stream.size(), byte_sink(decoded), settings).ok());
        ASSERT_EQ(decoded.bytes, GetParam().data);
    }
    std::string label(const char *kind) const { return std::string(GetParam().name) + ": " + kind; }
    Bytes stream;
};

TEST_P(DamagedStream, EveryCutIsRejectedOrCanonical)
{
    Tally tally;
    for (std::size_t length = 0; length < stream.size(); length++) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_TRUE(rejected_or_canonical(cut, GetParam().order, tally)) << "cut to " << length << " bytes";
        EXPECT_TRUE(rejected_or_canonical(cut, GetParam().order, tally, 1)) << "cut to " << length << ", byte reads";
    }
    print_tally(label("cuts").c_str(), tally);
}

TEST_P(DamagedStream, EveryBitFlipIsRejectedOrCanonical)
{
    Tally tally;
    for (std::size_t bit = 0; bit < stream.size() * 8; bit++) {
        Bytes flipped = stream;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        EXPECT_TRUE(rejected_or_canonical(flipped, GetParam().order, tally)) << "bit " << bit << " flipped";
    }
    print_tally(label("bit flips").c_str(), tally);
}

TEST_P(DamagedStream, AppendedBytesAreRejectedOrCanonical)
{
    Tally tally;
    for (const std::size_t count : {1, 2, 3, 8, 64}) {
        for (const int pattern : {0x00, 0xFF, 0x55, -1}) {  // -1: the stream's own first bytes again
            Bytes longer = stream;
            for (std::size_t i = 0; i < count; i++)
                longer.push_back(pattern >= 0 ? static_cast<std::uint8_t>(pattern) : stream[i % stream.size()]);
            EXPECT_TRUE(rejected_or_canonical(longer, GetParam().order, tally))
                << count << " bytes of pattern " << pattern << " appended";
        }
    }
    print_tally(label("appended bytes").c_str(), tally);
}

TEST_P(DamagedStream, EveryWrongOrderIsRejectedOrCanonical)
{
    Tally tally;
    for (int order = MIN_ORDER; order <= MAX_ORDER; order++) {
        if (order != GetParam().order) {
            EXPECT_TRUE(rejected_or_canonical(stream, order, tally)) << "read at order " << order;
        }
    }
    print_tally(label("wrong orders").c_str(), tally);
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedStream, ::testing::ValuesIn(stream_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The same damage through the program ------------------------------------

// untalven on a damaged file must end with a damage message, status -1 and
// no file at the target (an older file there keeps its contents), or
// succeed with a file that talven turns back into the same stream.
class DamagedFile : public ::testing::Test {
protected:
    ScratchFolder dir;
    std::string packed = dir.file("damaged.tlv");
    std::string target = dir.file("restored");
    std::string repacked = dir.file("repacked.tlv");

    void expect_rejected_or_canonical(const Bytes &damaged, const std::string &order, Tally &tally,
                                      const std::string &what)
    {
        SCOPED_TRACE(what + ", -o " + order);
        tally.tried++;
        write_file(packed, damaged);
        write_file(target, std::string("older contents"));
        const InProcessRun run = run_in_process(Program::untalven, {"-c", packed, "-f", target, "-o", order});
        if (run.status != 0) {
            tally.rejected++;
            EXPECT_EQ(run.status, FAILED);
            const std::string message = failure_message(run.out);
            EXPECT_TRUE(is_damage(message.c_str())) << run.out;
            EXPECT_EQ(read_file(target), Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
        } else {
            tally.accepted++;
            // The order that decoded it: the one given, or the one found.
            std::string used = order;
            if (order == "auto") {
                const std::size_t at = run.out.find("Found order ");
                ASSERT_NE(at, std::string::npos) << run.out;
                used = run.out.substr(at + 12, run.out.find_first_of(".,", at + 12) - at - 12);
            }
            ASSERT_EQ(run_in_process(Program::talven, {"-f", target, "-c", repacked, "-o", used}).status, 0);
            EXPECT_EQ(read_file(repacked), damaged) << "accepted a stream talven does not write for its output";
            fs::remove(repacked);
        }
        fs::remove(target);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"damaged.tlv"}) << "files left behind";
    }
};

TEST_F(DamagedFile, CutsFlipsAppendsAndWrongOrdersThroughUntalven)
{
    const int order = 2;
    const Bytes stream = compress_bytes(prose(200), order);
    Tally tally;
    for (std::size_t length = 0; length < stream.size(); length++) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
        expect_rejected_or_canonical(cut, "2", tally, "cut to " + std::to_string(length));
        expect_rejected_or_canonical(cut, "auto", tally, "cut to " + std::to_string(length));
    }
    for (std::size_t bit = 0; bit < stream.size() * 8; bit++) {
        Bytes flipped = stream;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        expect_rejected_or_canonical(flipped, "2", tally, "bit " + std::to_string(bit) + " flipped");
    }
    for (const std::size_t count : {1, 5}) {
        Bytes longer = stream;
        longer.insert(longer.end(), count, 0);
        expect_rejected_or_canonical(longer, "2", tally, std::to_string(count) + " zeros appended");
        expect_rejected_or_canonical(longer, "auto", tally, std::to_string(count) + " zeros appended");
    }
    for (int wrong = MIN_ORDER; wrong <= MAX_ORDER; wrong++) {
        if (wrong != order) {
            expect_rejected_or_canonical(stream, std::to_string(wrong), tally, "wrong order");
        }
    }
    print_tally("untalven on damaged files", tally);
}

}  // namespace
}  // namespace talven_test
