// Interrupting either program (SIGINT, SIGTERM, SIGHUP) part-way.
//
// untalven must die by the signal, as an interrupted program should, and
// leave neither a half-written file under its target name nor a temporary
// file: the target is as it was before (absent, or an older file with its
// contents). talven must die by the signal too, and what it leaves behind
// can never pass for a complete compressed file.
//
// To interrupt at a known point, the programs read from a pipe that this
// test holds open and fills part-way: they block in the middle of the data
// with output written. (Their reads ask for 64 KiB and wait until they get
// it, so the part written spans several reads.) An order search reads a regular file instead (it may
// read a pipe to its end before it starts), large enough that it is still
// decoding when its first output reaches the disk.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

const std::string OLDER = "older contents";

struct SignalCase {
    const char *name;
    int signal;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

const SignalCase SIGNALS[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

// untalven's temporary files in `dir` and their sizes.
std::vector<std::uintmax_t> temporary_sizes(const ScratchFolder &dir)
{
    std::vector<std::uintmax_t> sizes;
    for (const auto &name : dir.names()) {
        if (name.find(".partial-") != std::string::npos) {
            std::error_code error;
            sizes.push_back(fs::file_size(dir.path / name, error));
        }
    }
    return sizes;
}

bool some_output_written(const ScratchFolder &dir)
{
    for (const auto size : temporary_sizes(dir)) {
        if (size > 0 && size != static_cast<std::uintmax_t>(-1))
            return true;
    }
    return false;
}

void expect_killed_by(const ProcessRun &run, int signal)
{
    EXPECT_TRUE(run.killed()) << "ended with status " << run.status << " instead of the signal";
    EXPECT_EQ(run.signal, signal);
}

// Nobody reads the programs' pipes while they run: standard error, where
// the progress lines go, is discarded.
const ProcessSetup QUIET = [] {
    ProcessSetup setup;
    setup.discard_err = true;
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

// A compressed file that takes an order search a while: random words, so
// that the output grows steadily and the model with it.
class InterruptedSearch : public ::testing::TestWithParam<SignalCase> {
protected:
    static void SetUpTestSuite()
    {
        stream = new Bytes(compress_bytes(letters(3 << 20, 11), 2));
    }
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
    // Nine temporary files are made before any decoding starts; output on
    // disk means the search is under way.
    const bool decoding = wait_until([&] { return some_output_written(dir); });
    kill(child.pid, GetParam().signal);
    const ProcessRun run = finish_process(child);
    ASSERT_TRUE(decoding) << "the search never wrote output";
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
    const bool blocked = wait_until([&] { return pipe.unread() == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the read that blocks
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

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedUntalven, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedSearch, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedTalven, ::testing::ValuesIn(SIGNALS),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talven_test
