// Ending either program by a signal part-way: the interrupts (SIGINT,
// SIGTERM, SIGHUP) and every other signal whose default action ends a
// process (SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, ...), sent by kill() and, for
// SIGPIPE, met for real on a standard error whose reader is gone.
//
// untalven must die by the signal, as a program ended by one should, and
// leave neither a half-written file under its target name nor a temporary
// file: the target is as it was before (absent, or an older file with its
// contents). talven must die by the signal too, and what it leaves behind
// can never pass for a complete compressed file. After SIGKILL, which no
// program can act on, untalven's temporary stays; a later run must not trip
// over it.
//
// To interrupt at a known point, the programs read from a pipe that this
// test holds open and fills part-way: they block in the middle of the data
// with output written. (Their reads ask for 64 KiB and wait until they get
// it, so the part written spans several reads.) An order search reads a
// regular file instead (it may read a pipe to its end before it starts),
// one whose stream stays valid at nearly every order for long, so that the
// signal arrives while their decoders, and their temporary files, are all
// there.
#include <signal.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/in_process.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"
#include "temporaries.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;

const std::string OLDER = "older contents";

struct SignalCase {
    const char *name;
    int signal;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP (which cannot be caught), SIGXFSZ (which the programs ignore) and
// the faults (SIGSEGV and its kind), which a running program raises only
// on itself.
const SignalCase SIGNALS[] = {
    {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
    {"SIGPIPE", SIGPIPE}, {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},
    {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGRTMIN", SIGRTMIN},
};

bool some_output_written(const ScratchFolder &dir) { return temporaries_with_output(dir) > 0; }

void expect_killed_by(const ProcessRun &run, int signal)
{
    EXPECT_TRUE(run.killed()) << "ended with status " << run.status << " instead of the signal";
    EXPECT_EQ(run.signal, signal);
}

// Nobody reads the programs' pipes while they run: standard error, where
// the progress lines go, is discarded. The programs start as from a shell,
// every signal at its default action.
const ProcessSetup QUIET = [] {
    ProcessSetup setup;
    setup.discard_err = true;
    setup.default_signals = true;
    return setup;
}();

class InterruptedUntalven : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedUntalven, SingleOrderLeavesTheTargetAsItWas)
{
    const Bytes stream = compress_bytes(letters(600000, 12), 2);
    ASSERT_GT(stream.size(), 300000u);
    const Bytes part(stream.begin(), stream.begin() + 200000);
    for (const bool older_target : {false, true}) {
        SCOPED_TRACE(older_target ? "older file at the target" : "no file at the target");
        ScratchFolder dir;
        const HeldPipe pipe(dir.file("in.tlv"));
        const std::string target = dir.file("out");
        if (older_target)
            write_file(target, OLDER);
        pipe.write_all(part);
        StartedProcess child = start_process(UNTALVEN, {"-c", pipe.path, "-f", target, "-o", "2"}, QUIET);
        const bool blocked = wait_until([&] { return pipe.unread() == 0 && some_output_written(dir); });
        kill(child.pid, GetParam().signal);
        const ProcessRun run = finish_process(child);
        ASSERT_TRUE(blocked) << "untalven never wrote output";
        expect_killed_by(run, GetParam().signal);
        const std::vector<std::string> expected =
            older_target ? std::vector<std::string>{"in.tlv", "out"} : std::vector<std::string>{"in.tlv"};
        EXPECT_EQ(dir.names(), expected) << "a temporary or half-written file was left";
        if (older_target) {
            EXPECT_EQ(read_file(target), Bytes(OLDER.begin(), OLDER.end()));
        }
    }
}

// A compressed file on which every decoder of an order search runs for a
// while: 20 MB of one byte at order 7, which orders 0 to 6 also read as a
// long run of that byte (they reject it only near its end). Each decoder
// writes its own temporary file, so a search holds nine; a stream that the
// high orders reject at once would let the signal find only the low
// orders' files, and a registry one slot short of the orders (the last
// order's file out of the signal handler's reach) would go unseen. Order -1
// cannot be kept running: its uniform model meets an end or flush symbol
// within a few hundred bytes of any stream written at another order.
class InterruptedSearch : public ::testing::TestWithParam<SignalCase> {
protected:
    static void SetUpTestSuite() { stream = new Bytes(compress_bytes(Bytes(20000000, 'z'), 7)); }
    static void TearDownTestSuite()
    {
        delete stream;
        stream = nullptr;
    }
    static Bytes *stream;
};

Bytes *InterruptedSearch::stream = nullptr;


TEST_P(InterruptedSearch, LeavesNoTemporaryFiles)
{
    ScratchFolder dir;
    write_file(dir.file("in.tlv"), *stream);
    const std::string target = dir.file("out");
    write_file(target, OLDER);
    StartedProcess child = start_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", target, "-o", "auto"}, QUIET);
    // The search's temporary output has data once the orders still running
    // (0 to 7, which all give the same bytes) have agreed on some: the
    // search is well under way.
    const bool searching = wait_until([&] { return temporaries_with_output(dir) >= 1; });
    kill(child.pid, GetParam().signal);
    const ProcessRun run = finish_process(child);
    ASSERT_TRUE(searching) << "the search never wrote its output";
    expect_killed_by(run, GetParam().signal);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.tlv", "out"})) << "temporary files were left";
    EXPECT_EQ(read_file(target), Bytes(OLDER.begin(), OLDER.end()));
}

class InterruptedTalven : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedTalven, DiesByTheSignalAndLeavesNoValidStream)
{
    ScratchFolder dir;
    const HeldPipe pipe(dir.file("in"));
    const std::string packed = dir.file("out.tlv");
    pipe.write_all(random_bytes(300000, 5));
    StartedProcess child = start_process(TALVEN, {"-f", pipe.path, "-c", packed, "-o", "3"}, QUIET);
    // Into the read that blocks, with the stream so far written out.
    const bool blocked = wait_until([&] {
        std::error_code error;
        return pipe.unread() == 0 && fs::file_size(packed, error) > 100000 && !error && asleep(child.pid);
    });
    kill(child.pid, GetParam().signal);
    const ProcessRun run = finish_process(child);
    ASSERT_TRUE(blocked) << "talven never read its input";
    expect_killed_by(run, GetParam().signal);

    // Part of the stream reached the file, and it is rejected.
    ASSERT_TRUE(fs::exists(packed));
    EXPECT_GT(fs::file_size(packed), 100000u);
    const InProcessRun read_back = run_in_process(Program::untalven, {"-c", packed, "-f", dir.file("restored"), "-o", "3"});
    EXPECT_EQ(read_back.status, FAILED);
    EXPECT_TRUE(is_damage(failure_message(read_back.out).c_str())) << read_back.out;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out.tlv"}));
}

// "untalven ... 2>&1 | head -c 40" once raised SIGPIPE at the next
// progress line, in the middle of the run, and left the temporary behind.
// Progress lines now go to a terminal only, so nothing more is written to
// the closed pipe and the run completes. A real SIGPIPE comes from the data
// itself on standard output ("-f - | head -c 40"): untalven dies of it and
// leaves nothing behind, since standard output needs no temporary and a
// search keeps its orders' outputs in unnamed scratch files (here in the
// scratch folder: TMPDIR).
TEST(BrokenPipe, UntalvenDiesOfSigpipeOnlyWhenTheDataMeetsIt)
{
    const Bytes data = letters(3 << 20, 13);
    for (const bool older_target : {false, true}) {
        SCOPED_TRACE(older_target ? "older file at the target" : "no file at the target");
        ScratchFolder dir;
        write_file(dir.file("in.tlv"), compress_bytes(data, 2));
        const std::string target = dir.file("out");
        if (older_target)
            write_file(target, OLDER);
        ProcessSetup setup;
        setup.default_signals = true;
        setup.err_to_closed_pipe = true;
        const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", target, "-o", "2"}, setup);
        EXPECT_FALSE(run.killed());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(target), data);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.tlv", "out"})) << "a temporary was left";
    }
    for (const char *order : {"2", "auto"}) {
        SCOPED_TRACE(order);
        ScratchFolder dir;
        write_file(dir.file("in.tlv"), compress_bytes(data, 2));
        ProcessSetup setup;
        setup.default_signals = true;
        setup.out_to_closed_pipe = true;
        setup.environment = {"TMPDIR=" + dir.path.string()};
        const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", "-", "-o", order}, setup);
        expect_killed_by(run, SIGPIPE);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.tlv"}) << "a temporary was left";
    }
}

// SIGKILL leaves the temporary file behind; the next run into the same
// folder makes one of another name, succeeds, and leaves the old one alone
// (it could be another run's, still going).
TEST(Killed, ALaterRunIgnoresTheTemporaryLeftBehind)
{
    const Bytes data = letters(600000, 12);
    const Bytes stream = compress_bytes(data, 2);
    ScratchFolder dir;
    const std::string target = dir.file("out");
    {
        const HeldPipe pipe(dir.file("in.tlv"));
        pipe.write_all(Bytes(stream.begin(), stream.begin() + 200000));
        StartedProcess child = start_process(UNTALVEN, {"-c", pipe.path, "-f", target, "-o", "2"}, QUIET);
        const bool blocked = wait_until([&] { return pipe.unread() == 0 && some_output_written(dir); });
        kill(child.pid, SIGKILL);
        const ProcessRun run = finish_process(child);
        ASSERT_TRUE(blocked) << "untalven never wrote output";
        expect_killed_by(run, SIGKILL);
    }
    fs::remove(dir.file("in.tlv"));
    const std::vector<std::string> left = dir.names();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(temporary_sizes(dir).size(), 1u) << left[0];
    const Bytes stale = read_file(dir.file(left[0]));

    write_file(dir.file("in.tlv"), stream);
    for (const char *order : {"2", "auto"}) {
        SCOPED_TRACE(order);
        const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", target, "-o", order}, QUIET);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(target), data);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{left[0], "in.tlv", "out"}));
        EXPECT_EQ(read_file(dir.file(left[0])), stale);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedUntalven, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSearch, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedTalven, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talven_test
