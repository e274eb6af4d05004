// untalven as a user runs it: the real binaries on files in a scratch
// folder, checked for bytes, messages, exit status and what is left in the
// folder. The compressed files are written by the real talven.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/decompress_loop.h"
#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

const std::string USAGE = "\nUsage: UNTALVEN [-o order|auto] [-c compressed file] [-f output file]\n";

std::string seeded_text(std::size_t n, std::uint64_t seed) { return text_of(text(n, seed)); }

std::string failure(const std::string &message) { return "\n" + message + "\n"; }

class UntalvenCli : public ::testing::Test {
protected:
    ScratchFolder folder;

    // Compresses `data` with talven into `name` and returns talven's run.
    ProcessRun compress(const std::string &data, int order, const std::string &name = "test.cmp")
    {
        folder.write("plain.tmp", data);
        ProcessSetup setup;
        setup.folder = folder.path.string();
        const ProcessRun run = run_process(TALVEN, {"-o", std::to_string(order), "-f", "plain.tmp", "-c", name}, setup);
        EXPECT_EQ(run.status, 0) << run.out;
        std::filesystem::remove(folder.file("plain.tmp"));
        return run;
    }

    ProcessRun untalven(const std::vector<std::string> &args, const std::optional<std::string> &input = std::nullopt)
    {
        ProcessSetup setup;
        setup.folder = folder.path.string();
        setup.input = input;
        return run_process(UNTALVEN, args, setup);
    }
};

TEST_F(UntalvenCli, WithoutArgumentsDecodesTestCmpIntoTestOutAtOrder3)
{
    const std::string data = seeded_text(20000, 1);
    const ProcessRun compressed = compress(data, 3);
    const ProcessRun run = untalven({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, untalven_banner("test.cmp", "test.out", "3"));
    EXPECT_EQ(folder.read("test.out"), data);
    // Progress lines are for a person at a terminal; standard error is a
    // file here (tests/cli/standard_streams_test.cpp runs it on a terminal).
    EXPECT_NE(compressed.err, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(UntalvenCli, OptionsInAnyOrderTheLastOneWinning)
{
    const std::string data = seeded_text(3000, 2);
    compress(data, 5, "in.tlv");
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"-o", "5", "-c", "in.tlv", "-f", "a.out"}, "a.out"},
        {{"-f", "b.out", "-c", "in.tlv", "-o", "5"}, "b.out"},
        {{"-c", "in.tlv", "-o", "2", "-f", "x", "-o", "5", "-f", "c.out"}, "c.out"},
        {{"-c", "in.tlv", "-o", "5x", "-f", "d.out"}, "d.out"},  // a leading decimal number, as in talven
    };
    for (const Case &c : cases) {
        const ProcessRun run = untalven(c.args);
        EXPECT_EQ(run.status, 0) << c.output << run.out;
        EXPECT_EQ(run.out, untalven_banner("in.tlv", c.output, "5"));
        EXPECT_EQ(folder.read(c.output), data) << c.output;
    }
    EXPECT_FALSE(folder.exists("x"));
}

TEST_F(UntalvenCli, UsageErrorsTouchNothing)
{
    compress("some data", 3);
    const std::vector<std::string> before = folder.names();
    const std::vector<std::vector<std::string>> cases = {
        {"-x"},          {"-F", "a"},      {"-f2", "a"},          {"--c", "test.cmp"},   {"-c"},
        {"-o"},          {"-c", "test.cmp", "-f"}, {"-o", "8"},   {"-o", "-2"},          {"-o", "99999999999999"},
        {"-o", "auto", "auto"},
    };
    for (const auto &args : cases) {
        const ProcessRun run = untalven(args);
        const std::string shown = args.empty() ? "" : args.front() + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(run.status, 255) << shown;
        EXPECT_EQ(run.err, USAGE) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
    EXPECT_EQ(folder.names(), before);
}

// The order search. Short inputs decode alike at many orders (their streams
// escape through fresh, empty contexts); "abcbabc" written at order 3 is a
// stream that order 1 reads as "abcbabcb" and orders 3 to 7 as "abcbabc".
TEST_F(UntalvenCli, OrderSearch)
{
    struct Case {
        const char *name;
        std::string data;
        int order;
        int status;
        std::string result;     // printed after the banner
        bool writes;
    };
    const std::vector<Case> cases = {
        {"text", seeded_text(5000, 3), 5, 0, "Found order 5.\n", true},
        {"order -1", seeded_text(2000, 3), -1, 0, "Found order -1.\n", true},
        {"one byte", "A", 3, 0, "Found orders 0 1 2 3 4 5 6 7, all giving the same data.\n", true},
        {"empty", "", 6, 0, "Found orders -1 0 1 2 3 4 5 6 7, all giving the same data.\n", true},
        {"two readings", "abcbabc", 3, 255,
         failure("The compressed file is valid at orders 1 3 4 5 6 7, which give different data: give one with -o."),
         false},
    };
    for (const Case &c : cases) {
        compress(c.data, c.order, "in.tlv");
        const ProcessRun run = untalven({"-o", "auto", "-c", "in.tlv", "-f", "out.bin"});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, untalven_banner("in.tlv", "out.bin", "auto") + c.result) << c.name;
        EXPECT_EQ(folder.exists("out.bin"), c.writes) << c.name;
        if (c.writes) {
            EXPECT_EQ(folder.read("out.bin"), c.data) << c.name;
        }
        std::filesystem::remove(folder.file("out.bin"));
        EXPECT_EQ(folder.names(), std::vector<std::string>{"in.tlv"}) << c.name << ": something left behind";
    }
}

TEST_F(UntalvenCli, TheTwoReadingsOfTheAmbiguousStreamAreBothTalvensOwn)
{
    // Both outputs compress to the very stream: the search is right to
    // refuse to choose.
    const Bytes stream = compress_bytes({'a', 'b', 'c', 'b', 'a', 'b', 'c'}, 3);
    const DecodeResult at_1 = decompress_bytes(stream, 1, 100);
    ASSERT_TRUE(at_1.accepted) << at_1.failure;
    EXPECT_EQ(text_of(at_1.output), "abcbabcb");
    EXPECT_EQ(compress_bytes(at_1.output, 1), stream);
}

// A run that fails leaves the folder as it was: an existing file of the
// target's name keeps its bytes and no temporary file remains.
TEST_F(UntalvenCli, AFailedRunLeavesTheTargetAsItWas)
{
    const std::string data = seeded_text(4000, 4);
    compress(data, 5, "good.tlv");
    const std::string good = folder.read("good.tlv");
    folder.write("truncated.tlv", good.substr(0, good.size() - 1));
    folder.write("appended.tlv", good + std::string(1, '\0'));
    folder.write("noise.tlv", seeded_text(300, 9));
    folder.write("ambiguous.tlv", text_of(compress_bytes({'a', 'b', 'c', 'b', 'a', 'b', 'c'}, 3)));
    // What order 2 makes of the order-5 stream, found in-process.
    const std::string wrong_order = decompress_bytes(Bytes(good.begin(), good.end()), 2, 1 << 20).failure;
    ASSERT_TRUE(talven::is_stream_damage(wrong_order.c_str())) << wrong_order;

    struct Case {
        const char *name;
        std::string compressed;
        std::string order;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"truncated", "truncated.tlv", "5", talven::TRUNCATED_STREAM},
        {"a byte after the end", "appended.tlv", "5", talven::BAD_STREAM_END},
        {"wrong order", "good.tlv", "2", wrong_order},
        {"truncated, searched", "truncated.tlv", "auto", "The compressed file is not valid at any order from -1 to 7!"},
        {"not a compressed file", "noise.tlv", "auto", "The compressed file is not valid at any order from -1 to 7!"},
        {"two readings", "ambiguous.tlv", "auto",
         "The compressed file is valid at orders 1 3 4 5 6 7, which give different data: give one with -o."},
    };
    folder.write("out.bin", "precious");
    const std::vector<std::string> before = folder.names();
    for (const Case &c : cases) {
        const ProcessRun run = untalven({"-o", c.order, "-c", c.compressed, "-f", "out.bin"});
        EXPECT_EQ(run.status, 255) << c.name;
        EXPECT_EQ(run.out, untalven_banner(c.compressed, "out.bin", c.order) + failure(c.message)) << c.name;
        EXPECT_EQ(folder.read("out.bin"), "precious") << c.name;
        EXPECT_EQ(folder.names(), before) << c.name;
    }
}

TEST_F(UntalvenCli, FilesThatCannotBeUsed)
{
    compress("data", 3, "in.tlv");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A file that cannot be opened or created is named, with the reason.
    const std::vector<Case> cases = {
        {{"-c", "missing.tlv", "-f", "out.bin"}, "untalven: cannot open 'missing.tlv': No such file or directory\n"},
        {{"-c", "in.tlv", "-f", "no/such/folder/out.bin"},
         untalven_banner("in.tlv", "no/such/folder/out.bin", "3") +
             "untalven: cannot create 'no/such/folder/out.bin': No such file or directory\n"},
        {{"-c", "in.tlv", "-f", "no/such/folder/out.bin", "-o", "auto"},
         untalven_banner("in.tlv", "no/such/folder/out.bin", "auto") +
             "untalven: cannot create 'no/such/folder/out.bin': No such file or directory\n"},
        {{"-c", "in.tlv", "-f", "./in.tlv"}, "The compressed file and the output file are the same file!\n"},
    };
    const std::string before = folder.read("in.tlv");
    for (const Case &c : cases) {
        const ProcessRun run = untalven(c.args);
        EXPECT_EQ(run.status, 255) << c.args[1] << " " << c.args[3];
        EXPECT_EQ(run.out, c.out) << c.args[1] << " " << c.args[3];
    }
    EXPECT_EQ(folder.read("in.tlv"), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.tlv"});
}

// A pipe can be read only once: the search copies it into an unnamed
// scratch file and lets every order decode from there.
TEST_F(UntalvenCli, CompressedDataFromAPipe)
{
    const std::string data = seeded_text(200000, 5);
    compress(data, 4, "in.tlv");
    const std::string stream = folder.read("in.tlv");
    struct Case {
        std::string order;
        std::string result;
    };
    for (const Case &c : {Case{"4", ""}, Case{"auto", "Found order 4.\n"}}) {
        const ProcessRun run = untalven({"-o", c.order, "-c", "/dev/stdin", "-f", "out.bin"}, stream);
        EXPECT_EQ(run.status, 0) << c.order << ": " << run.out;
        EXPECT_EQ(run.out, untalven_banner("/dev/stdin", "out.bin", c.order) + c.result);
        EXPECT_EQ(folder.read("out.bin"), data) << c.order;
        std::filesystem::remove(folder.file("out.bin"));
    }
    // A damaged stream from a pipe is rejected like one from a file.
    const ProcessRun run = untalven({"-o", "auto", "-c", "/dev/stdin", "-f", "out.bin"}, stream.substr(0, 1000));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, untalven_banner("/dev/stdin", "out.bin", "auto") +
                           failure("The compressed file is not valid at any order from -1 to 7!"));
    EXPECT_FALSE(folder.exists("out.bin"));

    // An empty pipe holds no stream at any order.
    const ProcessRun empty = untalven({"-o", "auto", "-c", "/dev/stdin", "-f", "out.bin"}, "");
    EXPECT_EQ(empty.status, 255);
    EXPECT_EQ(empty.out, untalven_banner("/dev/stdin", "out.bin", "auto") +
                             failure("The compressed file is not valid at any order from -1 to 7!"));
    EXPECT_FALSE(folder.exists("out.bin"));
}

}  // namespace
}  // namespace talven_test
