// The talven program as a user meets it: the real binary run on files in a
// scratch folder, checked for the bytes it writes, its exact messages and
// its exit status. The core is tested elsewhere; these cases are about the
// command line, the files and the streams.
#include <gtest/gtest.h>

#include <unistd.h>  // link, symlink

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/datagen.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;

const std::string USAGE = "\nUsage: TALVEN [-o order] [-f text file] [-c compressed file]\n";
const std::string OPEN_FAILED = "Had trouble opening one of the files!\n";
const std::string SAME_FILE = "The input file and the compressed file are the same file!\n";
const std::string READ_FAILED = "\nHad trouble reading the input file!\n";
const std::string WRITE_FAILED = "\nHad trouble writing the compressed file!\n";

const std::string ABRACADABRA = "abracadabra";
const std::string ABRACADABRA_ORDER_2 = "\x9E\x30\x14\x82\x8E\x7B\xB1\x54\x34\xC0";
const std::string A_ORDER_3 = "\xBE\x40\x90";

std::string seeded_bytes(std::size_t n, std::uint64_t seed) { return text_of(random_bytes(n, seed)); }

std::string text_bytes(std::size_t n) { return text_of(prose(n)); }

// Each case gets a fresh scratch folder as its working folder.
class Talven : public ::testing::Test {
protected:
    ScratchFolder folder;
    const fs::path dir = folder.path;

    ProcessRun talven(const std::vector<std::string> &args, ProcessSetup setup = {})
    {
        setup.folder = dir.string();
        return run_process(TALVEN, args, setup);
    }

    void put(const std::string &name, const std::string &bytes) { folder.write(name, bytes); }

    std::string get(const std::string &name)
    {
        EXPECT_TRUE(folder.exists(name)) << name << " is missing";
        return folder.exists(name) ? folder.read(name) : "";
    }

    bool exists(const std::string &name) { return folder.exists(name); }

    // Every path below the working folder, with the contents of its files.
    std::vector<std::string> listing()
    {
        std::vector<std::string> entries;
        for (const auto &entry : fs::recursive_directory_iterator(dir)) {
            std::string line = fs::relative(entry.path(), dir).string();
            if (entry.is_regular_file())
                line += "=" + get(fs::relative(entry.path(), dir).string());
            entries.push_back(line);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

// Without options the program compresses test.inp into test.cmp at order 3,
// in the working folder.
TEST_F(Talven, DefaultsToTestInpTestCmpOrderThree)
{
    put("test.inp", "A");
    const ProcessRun run = talven({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, talven_banner("test.inp", "test.cmp", 3));
    EXPECT_EQ(run.err, "1/3, 24.000\r\n");
    EXPECT_EQ(get("test.cmp"), A_ORDER_3);
}

// The three pairs take effect in any order, and the banner names them.
TEST_F(Talven, OptionsInAnyOrder)
{
    const std::vector<std::vector<std::string>> orders = {
        {"-o", "2", "-f", "a", "-c", "b"}, {"-o", "2", "-c", "b", "-f", "a"}, {"-f", "a", "-o", "2", "-c", "b"},
        {"-f", "a", "-c", "b", "-o", "2"}, {"-c", "b", "-o", "2", "-f", "a"}, {"-c", "b", "-f", "a", "-o", "2"},
    };
    put("a", ABRACADABRA);
    for (const auto &args : orders) {
        SCOPED_TRACE(args[0] + " " + args[2] + " " + args[4]);
        fs::remove(dir / "b");
        const ProcessRun run = talven(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, talven_banner("a", "b", 2));
        EXPECT_EQ(get("b"), ABRACADABRA_ORDER_2);
    }
}

// A repeated option takes its last value; the earlier values are never used.
TEST_F(Talven, RepeatedOptionTakesTheLastValue)
{
    put("a", ABRACADABRA);
    const ProcessRun run = talven({"-o", "5", "-f", "missing", "-c", "unused", "-o", "2", "-f", "a", "-c", "b"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, talven_banner("a", "b", 2));
    EXPECT_EQ(get("b"), ABRACADABRA_ORDER_2);
    EXPECT_FALSE(exists("unused"));
}

// A bad command line gives the usage text on standard error and status 255
// before any file is touched: an unknown or misspelt word (anywhere, also
// after valid pairs), an option word without a value, or an order outside
// -1 to 7. The existing compressed file keeps its bytes and no file appears.
TEST_F(Talven, BadCommandLineGivesUsageAndTouchesNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-F", "a"},
        {"-f2", "a"},
        {"--f", "a"},
        {"-C", "b"},
        {"-f", "a", "-c", "b", "-x", "y"},
        {"-f", "a", "-c", "new", "junk"},
        {"-f", "a", "-c", "new", "-o"},
        {"-f"},
        {"-c", "b", "-f"},
        {"-o", "8", "-f", "a", "-c", "b"},
        {"-o", "-2", "-f", "a", "-c", "b"},
        {"-o", "99", "-f", "missing", "-c", "new"},
        {"-o", "-3x", "-f", "a", "-c", "new"},
    };
    put("a", ABRACADABRA);
    put("b", "keep");
    const std::vector<std::string> before = listing();
    for (const auto &args : cases) {
        std::string shown;
        for (const std::string &w : args)
            shown += "[" + w + "] ";
        SCOPED_TRACE(shown);
        const ProcessRun run = talven(args);
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, USAGE);
        EXPECT_EQ(listing(), before);
    }
}

// The order is the value's leading decimal number: "x" gives 0, "2x" gives 2,
// " +1" gives 1.
TEST_F(Talven, OrderIsTheLeadingDecimalNumber)
{
    struct Case {
        std::string value;
        int order;
    };
    const Case cases[] = {{"x", 0}, {"2x", 2}, {" +1", 1}, {"07", 7}};
    put("a", ABRACADABRA);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const ProcessRun by_value = talven({"-o", c.value, "-f", "a", "-c", "by_value"});
        const ProcessRun by_number = talven({"-o", std::to_string(c.order), "-f", "a", "-c", "by_number"});
        EXPECT_EQ(by_value.status, 0);
        EXPECT_EQ(by_value.out, talven_banner("a", "by_value", c.order));
        EXPECT_EQ(get("by_value"), get("by_number"));
    }
    talven({"-o", "2x", "-f", "a", "-c", "two"});
    EXPECT_EQ(get("two"), ABRACADABRA_ORDER_2);
}

// Order -1 codes every byte in the uniform node: each costs just over eight
// bits, so every check asks for a flush, and with no tree to age the run
// still completes.
TEST_F(Talven, OrderMinusOneCompressesUniformly)
{
    const std::string input = seeded_bytes(3000, 7);
    put("a", input);
    const ProcessRun run = talven({"-o", "-1", "-f", "a", "-c", "b"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, talven_banner("a", "b", -1));
    const std::string file = get("b");
    EXPECT_GT(file.size(), input.size());
    EXPECT_LT(file.size(), input.size() + input.size() / 100);
    std::size_t flushes = 0;
    for (std::size_t at = run.err.find("Flushing... \r"); at != std::string::npos;
         at = run.err.find("Flushing... \r", at + 1))
        flushes++;
    EXPECT_EQ(flushes, 11u) << "a flush at each of the checks of turns 256 to 2816";
}

// A missing input gives the open message and status 255, and neither
// creates nor empties the compressed file.
TEST_F(Talven, MissingInputLeavesTheCompressedFileAlone)
{
    put("b", "keep");
    ProcessRun run = talven({"-f", "missing", "-c", "b"});
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, OPEN_FAILED);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(get("b"), "keep");

    run = talven({"-f", "missing", "-c", "new"});
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, OPEN_FAILED);
    EXPECT_FALSE(exists("new"));
}

// A compressed file that cannot be created gives the open message too.
TEST_F(Talven, UnwritableCompressedFileGivesTheOpenMessage)
{
    put("a", ABRACADABRA);
    fs::create_directory(dir / "d");
    for (const std::string &target : {std::string("d"), std::string("no/such/folder/b")}) {
        SCOPED_TRACE(target);
        const ProcessRun run = talven({"-f", "a", "-c", target});
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.out, OPEN_FAILED);
    }
}

// -f and -c naming the same file, however spelled (another path, a hard
// link, a symbolic link, standard input redirected from it), are refused
// before anything is written: the file keeps its bytes.
TEST_F(Talven, SameFileIsRefused)
{
    put("a", ABRACADABRA);
    fs::create_directory(dir / "sub");
    ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"-f", "a", "-c", "a"},
        {"-f", "./a", "-c", "a"},
        {"-f", "a", "-c", "sub/../a"},
        {"-f", (dir / "a").string(), "-c", "a"},
        {"-f", "a", "-c", "hard"},
        {"-f", "hard", "-c", "soft"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[1] + " / " + args[3]);
        const ProcessRun run = talven(args);
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.out, SAME_FILE);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(get("a"), ABRACADABRA);
    }
    ProcessSetup redirected;
    redirected.input_file = (dir / "a").string();
    const ProcessRun run = talven({"-f", "/dev/stdin", "-c", "a"}, redirected);
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, SAME_FILE);
    EXPECT_EQ(get("a"), ABRACADABRA);
}

// An input that opens but cannot be read (a folder) is a failure, not an
// empty input.
TEST_F(Talven, UnreadableInputIsReported)
{
    fs::create_directory(dir / "d");
    const ProcessRun run = talven({"-f", "d", "-c", "b"});
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, talven_banner("d", "b", 3) + READ_FAILED);
}

// A compressed file that cannot take the bytes (a full device) is a failure,
// whether the bytes fail while the loop runs or only at the final flush.
TEST_F(Talven, FailedWritesAreReported)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    put("small", "abab");
    put("big", seeded_bytes(64 * 1024, 3));
    for (const std::string &input : {std::string("small"), std::string("big")}) {
        SCOPED_TRACE(input);
        const ProcessRun run = talven({"-f", input, "-c", "/dev/full"});
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.out, talven_banner(input, "/dev/full", 3) + WRITE_FAILED);
    }
}

// An input read from a pipe compresses to the same bytes, with the same
// progress lines, as the same input read from a file.
TEST_F(Talven, PipedInputMatchesTheFile)
{
    const std::string input = text_bytes(40000) + seeded_bytes(20000, 11) + text_bytes(40000);
    put("a", input);
    const ProcessRun from_file = talven({"-f", "a", "-c", "from_file"});
    ProcessSetup piped;
    piped.input = input;
    const ProcessRun from_pipe = talven({"-f", "/dev/stdin", "-c", "from_pipe"}, piped);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_EQ(from_pipe.out, talven_banner("/dev/stdin", "from_pipe", 3));
    EXPECT_TRUE(get("from_pipe") == get("from_file"));
    EXPECT_EQ(from_pipe.err, from_file.err);
}

// File names are held whole, however long: here paths of over 3000
// characters through nested folders.
TEST_F(Talven, LongFileNamesWork)
{
    std::string folder;
    for (int i = 0; i < 30; i++)
        folder += (i == 0 ? "" : "/") + std::string(99, static_cast<char>('a' + i % 26));
    fs::create_directories(dir / folder);
    const std::string input = folder + "/in";
    const std::string compressed = folder + "/out";
    ASSERT_GT(input.size(), 3000u);
    put(input, "A");
    const ProcessRun run = talven({"-f", input, "-c", compressed});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, talven_banner(input, compressed, 3));
    EXPECT_EQ(get(compressed), A_ORDER_3);
}

// Standard error carries a progress line at every check, the flush notice
// after the checks that ask for one, and the final line with the whole
// lengths and a line end. An empty input shows an infinite rate.
TEST_F(Talven, ProgressLinesOnStandardError)
{
    put("empty", "");
    ProcessRun run = talven({"-f", "empty", "-c", "b"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "0/2, inf\r\n");
    EXPECT_EQ(get("b"), "\xFF\x20");

    // 1000 unpredictable bytes: checks at turns 256, 512 and 768 with 255,
    // 510 and 765 bytes read, each asking for a flush.
    put("noise", seeded_bytes(1000, 5));
    run = talven({"-f", "noise", "-c", "b"});
    EXPECT_EQ(run.status, 0);
    const auto size = static_cast<std::int64_t>(get("b").size());
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = run.err.find('\r'); at != std::string::npos; at = run.err.find('\r', start)) {
        pieces.push_back(run.err.substr(start, at + 1 - start));
        start = at + 1;
    }
    EXPECT_EQ(run.err.substr(start), "\n");
    ASSERT_EQ(pieces.size(), 7u) << run.err;
    const int reads[] = {255, 510, 765};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pieces[2 * i].rfind(std::to_string(reads[i]) + "/", 0), 0u) << pieces[2 * i];
        EXPECT_EQ(pieces[2 * i + 1], "Flushing... \r");
    }
    EXPECT_EQ(pieces[6], progress_line(1000, size));
}

// --best: every order at once, the smallest stream kept.

// The order named in a --best banner, or -99 when `out` is not one.
int banner_order(const std::string &out, const std::string &input, const std::string &compressed)
{
    for (int order = -1; order <= 7; order++) {
        if (out == talven_banner(input, compressed, order))
            return order;
    }
    return -99;
}

// On inputs where different orders win, --best writes exactly what -o N
// writes for the N its banner names, and no order writes less (none as
// little at a lower order). Nothing else is left in the folder, and with
// standard error not a terminal nothing is printed there.
TEST_F(Talven, BestWritesTheSmallestOrdersStream)
{
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"text", text_bytes(30000)},        {"run", std::string(100000, 'z')},
        {"random", seeded_bytes(20000, 9)}, {"empty", ""},
        {"one", "q"},
    };
    std::vector<int> winners;
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        put(name, bytes);
        std::vector<std::string> sizes;
        std::size_t smallest = SIZE_MAX;
        int expected = -99;
        for (int order = -1; order <= 7; order++) {
            const std::string single = "o" + std::to_string(order);
            ASSERT_EQ(talven({"-o", std::to_string(order), "-f", name, "-c", single}).status, 0);
            const std::size_t size = get(single).size();
            if (size < smallest) {
                smallest = size;
                expected = order;
            }
        }
        const auto before = listing();
        const ProcessRun run = talven({"--best", "-f", name, "-c", "best"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const int chosen = banner_order(run.out, name, "best");
        EXPECT_EQ(chosen, expected) << run.out;
        EXPECT_EQ(get("best"), get("o" + std::to_string(expected)));
        auto after = listing();
        after.erase(std::find(after.begin(), after.end(), "best=" + get("best")));
        EXPECT_EQ(after, before) << "only the target may be added";
        winners.push_back(chosen);
    }
    std::sort(winners.begin(), winners.end());
    EXPECT_GE(std::unique(winners.begin(), winners.end()) - winners.begin(), 3) << "the inputs should make different orders win";
}

// --best reads a pipe once and writes to a pipe: the data is the same, and
// the banner goes to standard error when the target is standard output.
TEST_F(Talven, BestWithPipes)
{
    const std::string input = text_bytes(50000);
    put("in", input);
    const ProcessRun from_file = talven({"--best", "-f", "in", "-c", "from_file"});
    ASSERT_EQ(from_file.status, 0);
    const int order = banner_order(from_file.out, "in", "from_file");
    ASSERT_NE(order, -99) << from_file.out;

    ProcessSetup piped;
    piped.input = input;
    const ProcessRun from_pipe = talven({"--best", "-f", "/dev/stdin", "-c", "from_pipe"}, piped);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_EQ(from_pipe.out, talven_banner("/dev/stdin", "from_pipe", order));
    EXPECT_EQ(get("from_pipe"), get("from_file"));

    const ProcessRun to_stdout = talven({"--best", "-f", "in", "-c", "/dev/stdout"});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.out, get("from_file"));
    EXPECT_EQ(to_stdout.err, talven_banner("in", "/dev/stdout", order));

    // Standard output an unnamed regular file: /dev/stdout names it, but a
    // rename onto that name would replace the system's link instead.
    ProcessSetup unnamed;
    unnamed.out_to_unnamed_file = true;
    const ProcessRun to_unnamed = talven({"--best", "-f", "in", "-c", "/dev/stdout"}, unnamed);
    EXPECT_EQ(to_unnamed.status, 0);
    EXPECT_EQ(to_unnamed.out, get("from_file"));
    EXPECT_EQ(to_unnamed.err, talven_banner("in", "/dev/stdout", order));
    EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "/dev/stdout was replaced";
}

// --best takes no value and does not go with -o; untalven has no --best.
TEST_F(Talven, BestCommandLine)
{
    put("in", ABRACADABRA);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--best", "-o", "3", "-f", "in", "-c", "out"},
             {"-o", "3", "--best", "-f", "in", "-c", "out"},
             {"-f", "in", "-c", "out", "--best", "-o"},
             {"--Best", "-f", "in", "-c", "out"},
         }) {
        const ProcessRun run = talven(args);
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, USAGE);
        EXPECT_FALSE(exists("out"));
    }
    // Anywhere among the pairs, and with the default names.
    put("test.inp", ABRACADABRA);
    const ProcessRun defaults = talven({"--best"});
    EXPECT_EQ(defaults.status, 0);
    EXPECT_NE(banner_order(defaults.out, "test.inp", "test.cmp"), -99) << defaults.out;
    const ProcessRun middle = talven({"-f", "in", "--best", "-c", "out"});
    EXPECT_EQ(middle.status, 0);
    EXPECT_EQ(get("out"), get("test.cmp"));
}

// A run that fails leaves the target as it was and no temporary file: a
// missing input, an input that cannot be read (a folder), a target in a
// folder that does not exist.
TEST_F(Talven, FailedBestLeavesTheTargetAlone)
{
    put("out", "previous contents");
    fs::create_directory(dir / "folder");
    const auto before = listing();
    ProcessRun run = talven({"--best", "-f", "missing", "-c", "out"});
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, OPEN_FAILED);
    EXPECT_EQ(listing(), before);
    run = talven({"--best", "-f", "folder", "-c", "out"});
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, READ_FAILED);
    EXPECT_EQ(listing(), before);
    // No folder to make the orders' files in.
    put("in", ABRACADABRA);
    const auto with_input = listing();
    run = talven({"--best", "-f", "in", "-c", "missing/out"});
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(run.out, OPEN_FAILED);
    EXPECT_EQ(listing(), with_input);
}

}  // namespace
}  // namespace talven_test
