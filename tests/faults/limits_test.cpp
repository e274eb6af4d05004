// Both programs under limits and in odd surroundings, run as processes: a
// memory limit (--memory, TALVEN_MEMORY) and the budget of talven --best,
// a limit on open files, a closed standard output that is the data's own,
// a folder as the target, the temporary folder, the names of temporaries,
// and an input that shrinks while it is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;

const std::string LIMIT_MESSAGE = "The model needs more memory than the limit set for the stream!";
const std::string OPEN_FAILURE = "Had trouble opening one of the files!\n";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Random lowercase letters: at order 7 nearly every byte opens a context,
// so the model needs tens of MiB where order 0 needs about one.
Bytes expensive_data() { return letters(600000, 7); }

// --- The memory limit of the programs ---------------------------------------
//
// A limit far below what the stream needs fails the run with the library's
// message, a note of the limit and where it was set on standard error, and
// nothing at the target; a limit above it changes nothing; a value that is
// not a size is refused.

struct LimitCase {
    const char *name;
    std::vector<std::string> words;  // after the files
    std::vector<std::string> environment;
    bool fits;
    std::string note;  // on standard error; "" for none
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

const LimitCase UNTALVEN_LIMITS[] = {
    {"option_below", {"-o", "7", "--memory=2M"}, {}, false, "untalven: the memory limit is 2 MiB, set by --memory\n"},
    {"environment_below", {"-o", "7"}, {"TALVEN_MEMORY=2MiB"}, false,
     "untalven: the memory limit is 2 MiB, set by TALVEN_MEMORY\n"},
    {"search_below", {"-o", "auto", "--memory=2048K"}, {}, false,
     "untalven: the memory limit is 2 MiB, set by --memory\n"},
    {"option_wins_over_environment", {"-o", "7", "--memory=1G"}, {"TALVEN_MEMORY=2M"}, true, ""},
    {"zero_is_no_limit", {"-o", "7", "--memory=0"}, {}, true, ""},
    {"search_above", {"-o", "auto"}, {"TALVEN_MEMORY=1G"}, true, ""},
};

class UntalvenMemoryLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(UntalvenMemoryLimit, FailsPastTheLimitAndLeavesNothing)
{
    const LimitCase &c = GetParam();
    ScratchFolder dir;
    const Bytes data = expensive_data();
    write_file(dir.file("in.tlv"), compress_bytes(data, 7));
    std::vector<std::string> words = {"-c", dir.file("in.tlv"), "-f", dir.file("out")};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProcessSetup setup;
    setup.environment = c.environment;
    const ProcessRun run = run_process(UNTALVEN, words, setup);
    if (c.fits) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(read_file(dir.file("out")), data);
        return;
    }
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(failure_message(run.out), LIMIT_MESSAGE) << run.out;
    EXPECT_TRUE(contains(run.err, c.note)) << run.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.tlv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UntalvenMemoryLimit, ::testing::ValuesIn(UNTALVEN_LIMITS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProgramsMemoryLimit, TalvenAtOneOrderFailsPastTheLimit)
{
    ScratchFolder dir;
    const Bytes data = expensive_data();
    write_file(dir.file("in"), data);
    const ProcessRun below = run_process(TALVEN, {"-o", "7", "--memory=2M", "-f", dir.file("in"), "-c", dir.file("out")});
    EXPECT_EQ(below.status, FAILED);
    EXPECT_EQ(failure_message(below.out), LIMIT_MESSAGE) << below.out;
    EXPECT_TRUE(contains(below.err, "talven: the memory limit is 2 MiB, set by --memory\n")) << below.err;
    const ProcessRun above = run_process(TALVEN, {"-o", "7", "--memory=1G", "-f", dir.file("in"), "-c", dir.file("out")});
    EXPECT_EQ(above.status, 0) << above.out;
    EXPECT_EQ(read_file(dir.file("out")), compress_bytes(data, 7));
}

TEST(ProgramsMemoryLimit, AValueThatIsNotASizeIsRefused)
{
    ScratchFolder dir;
    write_file(dir.file("in"), prose(1000));
    for (const char *program : {"talven", "untalven"}) {
        SCOPED_TRACE(program);
        const bool talven = std::string(program) == "talven";
        const std::string &path = talven ? TALVEN : UNTALVEN;
        const ProcessRun option = run_process(path, {"--memory=lots", "-f", dir.file("in"), "-c", dir.file("x")});
        EXPECT_EQ(option.status, FAILED);
        EXPECT_TRUE(contains(option.err, "Usage:")) << option.err;
        ProcessSetup setup;
        setup.environment = {"TALVEN_MEMORY=12Q"};
        const ProcessRun variable = run_process(path, {"-f", dir.file("in"), "-c", dir.file("x")}, setup);
        EXPECT_EQ(variable.status, FAILED);
        EXPECT_TRUE(contains(variable.err, std::string(program) + ": TALVEN_MEMORY is not a size: '12Q'\n"))
            << variable.err;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in"}));
}

// --- talven --best under its budget and other limits ----------------------------
//
// The search keeps running the orders that fit, names every order it lost
// and why on standard error, and its banner names the order kept, whose
// stream is byte for byte what -o writes at that order.

// The order the banner names, or 99.
int banner_order(const std::string &out, const std::string &input, const std::string &target)
{
    for (int order = -1; order <= 7; order++) {
        if (out == talven_banner(input, target, order))
            return order;
    }
    return 99;
}

TEST(BestUnderLimits, TheBudgetDropsTheExpensiveOrdersAndSaysSo)
{
    ScratchFolder dir;
    const Bytes data = expensive_data();
    write_file(dir.file("in"), data);
    for (const bool by_variable : {false, true}) {
        SCOPED_TRACE(by_variable ? "TALVEN_MEMORY" : "--memory");
        ProcessSetup setup;
        std::vector<std::string> words = {"--best", "-f", dir.file("in"), "-c", dir.file("out")};
        if (by_variable)
            setup.environment = {"TALVEN_MEMORY=16M"};
        else
            words.push_back("--memory=16M");
        const ProcessRun run = run_process(TALVEN, words, setup);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const int chosen = banner_order(run.out, dir.file("in"), dir.file("out"));
        ASSERT_LE(chosen, 7) << run.out;
        EXPECT_EQ(read_file(dir.file("out")), compress_bytes(data, chosen));
        EXPECT_TRUE(contains(run.err, "talven: order 7 dropped: the orders together need more memory than the budget "
                                      "of 16 MiB (--memory=SIZE or TALVEN_MEMORY sets it)\n"))
            << run.err;
        EXPECT_FALSE(contains(run.err, "order -1 ")) << "the cheapest order fits: " << run.err;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"}));
    }
}

// Under a limit on open files only some orders get a temporary file: they
// run, the others are named with the reason; with no file at all the run
// fails with the open message, the reason on standard error.
TEST(BestUnderLimits, OrdersWithoutAFileAreNamedAndTheRestRun)
{
    if (built_with_address_sanitizer())
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
    ScratchFolder dir;
    const Bytes data = prose(50000);
    write_file(dir.file("in"), data);
    ProcessSetup setup;
    setup.open_files = 7;  // 0, 1, 2, the input, and three orders' files
    const ProcessRun run = run_process(TALVEN, {"--best", "-f", dir.file("in"), "-c", dir.file("out")}, setup);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const int chosen = banner_order(run.out, dir.file("in"), dir.file("out"));
    ASSERT_LE(chosen, 1) << "only orders -1 to 1 had a file: " << run.out;
    EXPECT_EQ(read_file(dir.file("out")), compress_bytes(data, chosen));
    for (int order = 2; order <= 7; order++) {
        EXPECT_TRUE(contains(run.err, "talven: order " + std::to_string(order) +
                                          " could not run: cannot create a temporary file beside '" +
                                          dir.file("out") + "': Too many open files\n"))
            << run.err;
    }

    setup.open_files = 4;  // no room for any order's file
    const ProcessRun none = run_process(TALVEN, {"--best", "-f", dir.file("in"), "-c", dir.file("none")}, setup);
    EXPECT_EQ(none.status, FAILED);
    EXPECT_EQ(none.out, OPEN_FAILURE);
    EXPECT_TRUE(contains(none.err, "talven: cannot create a temporary file beside '" + dir.file("none") +
                                       "': Too many open files\n"))
        << none.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"}));
}

// An order whose file cannot grow (here under a file size limit, as on a
// full disk) is named with the reason, and the smallest of the others is
// kept; six runs on one full file system once kept six different orders
// without a word. Order -1 writes past the limit when it has read half the
// input; no other order can complete before that, since the orders read
// the input in loose lock step, a few blocks apart at most.
TEST(BestUnderLimits, AnOrderThatCannotWriteIsNamed)
{
    ScratchFolder dir;
    const Bytes data = prose(2 << 20);
    write_file(dir.file("in"), data);
    const std::size_t lowest = compress_bytes(data, -1).size();
    ASSERT_GT(lowest / 2, 4 * compress_bytes(data, 3).size()) << "the fixture lost its point";
    ProcessSetup setup;
    setup.file_size = lowest / 2;
    const ProcessRun run = run_process(TALVEN, {"--best", "-f", dir.file("in"), "-c", dir.file("out")}, setup);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const int chosen = banner_order(run.out, dir.file("in"), dir.file("out"));
    ASSERT_LE(chosen, 7) << run.out;
    EXPECT_EQ(read_file(dir.file("out")), compress_bytes(data, chosen));
    EXPECT_TRUE(contains(run.err, "talven: order -1 could not finish: cannot write a temporary file beside '" +
                                      dir.file("out") + "': File too large\n"))
        << run.err;
}

// The spools of a --best run whose data goes to standard output are made in
// $TMPDIR: a folder that does not exist leaves no order a file. They once
// went to /tmp whatever TMPDIR said.
TEST(BestUnderLimits, SpoolsGoToTheTemporaryFolder)
{
    ScratchFolder dir;
    write_file(dir.file("in"), prose(20000));
    ProcessSetup setup;
    setup.environment = {"TMPDIR=" + dir.file("missing")};
    const ProcessRun run = run_process(TALVEN, {"--best", "-f", dir.file("in"), "-c", "-"}, setup);
    EXPECT_EQ(run.status, FAILED);
    EXPECT_TRUE(run.out.empty()) << "no data";
    EXPECT_TRUE(contains(run.err, "talven: cannot create a temporary file in '" + dir.file("missing") +
                                      "': No such file or directory\n"))
        << run.err;
    setup.environment = {"TMPDIR=" + dir.path.string()};
    const ProcessRun spooled = run_process(TALVEN, {"--best", "-f", dir.file("in"), "-c", "-"}, setup);
    EXPECT_EQ(spooled.status, 0) << spooled.err;
    EXPECT_FALSE(spooled.out.empty());
}

// talven --best names its temporaries after itself, not after untalven.
TEST(BestUnderLimits, TemporariesCarryTalvensOwnPrefix)
{
    ScratchFolder dir;
    const Bytes data = prose(200000);
    HeldPipe pipe(dir.file("in"));
    pipe.write_all(Bytes(data.begin(), data.begin() + 100000));
    ProcessSetup setup;
    setup.discard_err = true;
    StartedProcess child = start_process(TALVEN, {"--best", "-f", pipe.path, "-c", dir.file("out")}, setup);
    std::vector<std::string> temporaries;
    const bool made = wait_until([&] {
        temporaries.clear();
        for (const std::string &name : dir.names()) {
            if (name.front() == '.')
                temporaries.push_back(name);
        }
        return temporaries.size() == 9 && pipe.unread() == 0;
    });
    pipe.finish(Bytes(data.begin() + 100000, data.end()));
    const ProcessRun run = finish_process(child);
    ASSERT_TRUE(made) << "the nine temporaries never appeared";
    for (const std::string &name : temporaries) {
        EXPECT_EQ(name.rfind(".talven-", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string(".talven-").size() + 6) << name;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"}));
}

// --- A closed standard output that is the data's target ---------------------------
//
// Both programs open /dev/null onto a closed descriptor, so that no file
// gets its number; the data's own stream closed must still fail, as gzip
// fails, and write nothing anywhere. Once it went into that /dev/null with
// status 0.

TEST(ClosedDataStream, FailsWithBadFileDescriptor)
{
    ScratchFolder dir;
    const Bytes data = prose(20000);
    write_file(dir.file("in"), data);
    write_file(dir.file("in.tlv"), compress_bytes(data, 3));
    struct Case {
        std::string program;
        std::vector<std::string> words;
        int closed;
        std::string said;
    };
    const std::vector<Case> cases = {
        {TALVEN, {"-f", dir.file("in"), "-c", "-"}, 1, "talven: standard output: Bad file descriptor\n"},
        {TALVEN, {"-f", dir.file("in"), "-c", "/dev/stdout"}, 1, "talven: standard output: Bad file descriptor\n"},
        {TALVEN, {"--best", "-f", dir.file("in"), "-c", "-"}, 1, "talven: standard output: Bad file descriptor\n"},
        {TALVEN, {"-f", "-", "-c", dir.file("x")}, 0, "talven: standard input: Bad file descriptor\n"},
        {UNTALVEN, {"-c", dir.file("in.tlv"), "-f", "-"}, 1, "untalven: standard output: Bad file descriptor\n"},
        {UNTALVEN, {"-o", "auto", "-c", dir.file("in.tlv"), "-f", "-"}, 1,
         "untalven: standard output: Bad file descriptor\n"},
        {UNTALVEN, {"-c", "-", "-f", dir.file("x")}, 0, "untalven: standard input: Bad file descriptor\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " " + c.words[c.words.size() - 1] + " closed " + std::to_string(c.closed));
        ProcessSetup setup;
        setup.closed_descriptors = {c.closed};
        const ProcessRun run = run_process(c.program, c.words, setup);
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(run.err, c.said);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "in.tlv"}));
    }
}

// --- A folder as untalven's target -------------------------------------------------

TEST(FolderTarget, IsNamedAsAFolder)
{
    ScratchFolder dir;
    write_file(dir.file("in.tlv"), compress_bytes(prose(5000), 3));
    fs::create_directory(dir.path / "folder");
    fs::create_directory_symlink(dir.path / "folder", dir.path / "link");
    for (const char *target : {"folder", "link"}) {
        for (const char *order : {"3", "auto"}) {
            SCOPED_TRACE(std::string(target) + ", order " + order);
            const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", dir.file(target), "-o", order});
            EXPECT_EQ(run.status, FAILED);
            EXPECT_TRUE(contains(run.out, "untalven: cannot create '" + dir.file(target) + "': Is a directory\n"))
                << run.out;
            EXPECT_TRUE(fs::is_empty(dir.path / "folder"));
        }
    }
}

// --- An input that shrinks while it is read ------------------------------------------
//
// A regular file truncated during the run: talven once ended with status 0
// and a stream of the prefix, without a word. Now it says the file changed,
// as tar does, keeps the stream (of the bytes it read, which untalven gives
// back) and ends with status 1, tar's status for it.
TEST(ChangedInput, ATruncatedInputIsReportedAndItsStreamKept)
{
    ScratchFolder dir;
    const Bytes data = random_bytes(6 << 20, 9);
    const std::string input = dir.file("in");
    write_file(input, data);
    constexpr std::size_t KEPT = 3 << 20;
    StartedProcess child = start_process(TALVEN, {"-o", "3", "-f", input, "-c", dir.file("out")});
    // Once the output has its first block the run is well into its first
    // megabyte of a file it takes seconds to read.
    const bool started = wait_until([&] {
        std::error_code error;
        return fs::file_size(dir.file("out"), error) > 0 && !error;
    });
    ASSERT_EQ(truncate(input.c_str(), KEPT), 0);
    const ProcessRun run = finish_process(child);
    ASSERT_TRUE(started);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(contains(run.err, "talven: " + input + ": file changed as we read it\n")) << run.err;
    EXPECT_EQ(read_file(dir.file("out")), compress_bytes(Bytes(data.begin(), data.begin() + KEPT), 3));
}

}  // namespace
}  // namespace talven_test
