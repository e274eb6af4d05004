// What a program inherits from whoever starts it, run through the real
// programs: standard descriptors that are closed, signals that are ignored,
// target names as long as the file system allows, and an existing target
// (its permissions, its owner, a link at its name) that untalven replaces.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/codec_runs.h"
#include "support/datagen.h"
#include "support/in_process.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"
#include "temporaries.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;

const std::string OPEN_FAILURE = "Had trouble opening one of the files!\n";
const std::string OLDER = "older contents";

// A fixture whose compression and decompression print many progress lines:
// a report that lands in a data file is sure to be seen.
Bytes fixture_data() { return prose(300000); }

// --- Closed standard descriptors ---------------------------------------------
//
// A program started with "<&- 2>&-" once gave its first files descriptors 0
// and 2, and wrote its progress lines into its output: untalven put them in
// the decoded file, talven damaged the compressed one, and both reported
// success. Standard output closed, or on a full device, must not change a
// byte of the data either: a report that cannot be written is not data.

struct StreamsCase {
    const char *name;
    std::vector<int> closed;
    std::string reports_to;
    bool piped_input = false;  // "cat file | talven -f - ...": the input takes no descriptor
};

void PrintTo(const StreamsCase &c, std::ostream *os) { *os << c.name; }

const StreamsCase STREAMS_CASES[] = {
    {"input_and_error_closed", {0, 2}, ""},
    {"all_three_closed", {0, 1, 2}, ""},
    {"output_closed", {1}, ""},
    {"error_closed", {2}, ""},
    {"reports_to_a_full_device", {}, "/dev/full"},
    // With a named input, the input file takes descriptor 2 when error is
    // closed, and the output never could: only a piped input leaves 2 to
    // the output.
    {"error_closed_input_piped", {2}, "", true},
};

class StandardStreams : public ::testing::TestWithParam<StreamsCase> {
protected:
    // The input as a name for the programs' words: "-" when it comes
    // through standard input, fed with `bytes`.
    std::string input(ProcessSetup &s, const std::string &name, const Bytes &bytes) const
    {
        if (!GetParam().piped_input)
            return name;
        s.input = std::string(bytes.begin(), bytes.end());
        return "-";
    }
    ProcessSetup setup() const
    {
        ProcessSetup s;
        s.default_signals = true;
        s.closed_descriptors = GetParam().closed;
        s.reports_to = GetParam().reports_to;
        return s;
    }
};

TEST_P(StandardStreams, TalvenWritesOnlyTheStream)
{
    ScratchFolder dir;
    const Bytes data = fixture_data();
    write_file(dir.file("in"), data);
    ProcessSetup s = setup();
    const std::string in = input(s, dir.file("in"), data);
    const ProcessRun run = run_process(TALVEN, {"-f", in, "-c", dir.file("in.tlv"), "-o", "3"}, s);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("in.tlv")), compress_bytes(data, 3));
}

TEST_P(StandardStreams, UntalvenWritesOnlyTheData)
{
    ScratchFolder dir;
    const Bytes data = fixture_data();
    const Bytes stream = compress_bytes(data, 3);
    write_file(dir.file("in.tlv"), stream);
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        ProcessSetup s = setup();
        const std::string in = input(s, dir.file("in.tlv"), stream);
        const ProcessRun run = run_process(UNTALVEN, {"-c", in, "-f", dir.file("out"), "-o", order}, s);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir.file("out")), data);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.tlv", "out"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardStreams, ::testing::ValuesIn(STREAMS_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Signals ignored on entry -----------------------------------------------
//
// "nohup untalven ... &" ignores SIGHUP and a script's "untalven ... &"
// ignores SIGINT and SIGQUIT: such a signal must not end the run. untalven
// once put its own handler in place of the ignored disposition and died of
// SIGHUP (status 129) or SIGINT. Each run reads a pipe: it gets half the
// data, then the signal, then the rest.

struct IgnoredCase {
    const char *name;
    bool untalven;
    int signal;
};

void PrintTo(const IgnoredCase &c, std::ostream *os) { *os << c.name; }

const IgnoredCase IGNORED_CASES[] = {
    {"untalven_SIGHUP", true, SIGHUP},   {"untalven_SIGINT", true, SIGINT},   {"untalven_SIGQUIT", true, SIGQUIT},
    {"untalven_SIGTERM", true, SIGTERM}, {"untalven_SIGPIPE", true, SIGPIPE}, {"untalven_SIGUSR1", true, SIGUSR1},
    {"talven_SIGHUP", false, SIGHUP},    {"talven_SIGINT", false, SIGINT},
};

class IgnoredOnEntry : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredOnEntry, StaysIgnoredAndTheRunCompletes)
{
    const IgnoredCase &c = GetParam();
    const Bytes data = random_bytes(600000, 3);
    const Bytes stream = compress_bytes(data, 2);
    const Bytes &fed = c.untalven ? stream : data;
    const std::size_t half = fed.size() / 2;
    ScratchFolder dir;
    HeldPipe pipe(dir.file("in"));
    const std::string written = dir.file("out");
    pipe.write_all(Bytes(fed.begin(), fed.begin() + static_cast<std::ptrdiff_t>(half)));
    ProcessSetup setup;
    setup.discard_err = true;
    setup.default_signals = true;
    setup.ignored_signals = {c.signal};
    StartedProcess child = c.untalven ? start_process(UNTALVEN, {"-c", pipe.path, "-f", written, "-o", "2"}, setup)
                                      : start_process(TALVEN, {"-f", pipe.path, "-c", written, "-o", "2"}, setup);
    const bool blocked = wait_until([&] {
        return pipe.unread() == 0 && (c.untalven ? temporaries_with_output(dir) > 0 : fs::exists(written)) &&
               asleep(child.pid);
    });
    // kill() leaves the signal pending before it returns, and a process
    // that catches it runs its handler before it leaves the read: the rest
    // of the data comes too late to let it finish first.
    kill(child.pid, c.signal);
    pipe.finish(Bytes(fed.begin() + static_cast<std::ptrdiff_t>(half), fed.end()));
    const ProcessRun run = finish_process(child);
    ASSERT_TRUE(blocked) << "the program never read its input";
    ASSERT_FALSE(run.killed()) << "ended by the ignored signal: status " << run.status;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_file(written), c.untalven ? data : stream);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoredOnEntry, ::testing::ValuesIn(IGNORED_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Long target names -------------------------------------------------------
//
// Every name the file system accepts must work as untalven's target, at one
// order and in a search: its temporary file once had a name 26 bytes longer
// than the target's, so that names of 230 bytes and more failed to open.
// A name longer than NAME_MAX (255 here) fails to open, as in talven.

TEST(LongTargetNames, EveryNameTheFileSystemTakesWorks)
{
    ScratchFolder dir;
    const Bytes data = prose(5000);
    write_file(dir.file("in.tlv"), compress_bytes(data, 3));
    for (const std::size_t length : {200u, 229u, 230u, 254u, 255u}) {
        for (const char *order : {"3", "auto"}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, order " + order);
            const std::string name(length, 'n');
            const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", dir.file(name), "-o", order});
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(read_file(dir.file(name)), data);
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.tlv", name}));
            fs::remove(dir.file(name));
        }
    }
}

TEST(LongTargetNames, ANameTooLongForTheFileSystemFailsToOpen)
{
    ScratchFolder dir;
    write_file(dir.file("in"), prose(5000));
    write_file(dir.file("in.tlv"), compress_bytes(prose(5000), 3));
    const std::string name(256, 'n');
    const ProcessRun talven_run = run_process(TALVEN, {"-f", dir.file("in"), "-c", dir.file(name)});
    EXPECT_EQ(talven_run.status, FAILED);
    EXPECT_NE(talven_run.out.find(OPEN_FAILURE), std::string::npos) << talven_run.out;
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", dir.file(name), "-o", order});
        EXPECT_EQ(run.status, FAILED);
        const std::string refusal = "untalven: cannot create '" + dir.file(name) + "': File name too long\n";
        EXPECT_NE(run.out.find(refusal), std::string::npos) << run.out;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "in.tlv"}));
    }
}

// --- Replacing an existing target ----------------------------------------------

mode_t mode_of(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path);
    return status.st_mode & 07777;
}

// The replaced file keeps its permission bits: narrower than the umask
// gives (0600, which untalven once turned into 0644, readable by all) and
// wider (0666).
TEST(ReplacedTarget, KeepsItsPermissions)
{
    ScratchFolder dir;
    const Bytes data = prose(5000);
    write_file(dir.file("in.tlv"), compress_bytes(data, 3));
    const std::string target = dir.file("out");
    for (const mode_t mode : {0600u, 0640u, 0604u, 0666u, 0700u}) {
        for (const char *order : {"3", "auto"}) {
            SCOPED_TRACE(std::to_string(mode) + " (decimal), order " + order);
            write_file(target, OLDER);
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            const InProcessRun run = run_in_process(Program::untalven, {"-c", dir.file("in.tlv"), "-f", target, "-o", order});
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(read_file(target), data);
            EXPECT_EQ(mode_of(target), mode);
        }
    }
}

// Run as root, untalven gives the new file the older one's owner and group
// (which another user could not), with its set-group-ID bit.
TEST(ReplacedTarget, KeepsItsOwnerWhenRunAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    ScratchFolder dir;
    const Bytes data = prose(5000);
    write_file(dir.file("in.tlv"), compress_bytes(data, 3));
    const std::string target = dir.file("out");
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        write_file(target, OLDER);
        ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
        ASSERT_EQ(chmod(target.c_str(), 02640), 0);
        const InProcessRun run = run_in_process(Program::untalven, {"-c", dir.file("in.tlv"), "-f", target, "-o", order});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(target), data);
        struct stat status;
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 4322u);
        EXPECT_EQ(status.st_mode & 07777, 02640u);
    }
}

// A link at the target's name is followed as talven follows it (its open
// writes to the name the link holds, whether that file exists or not), and
// stays a link. untalven once replaced a dangling link with a regular file.
struct LinkCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it holds
    std::string reached;                                     // the file the data must reach
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

const LinkCase LINK_CASES[] = {
    {"dangling", {{"link", "elsewhere/real"}}, "elsewhere/real"},
    {"dangling_through_a_link_in_another_folder",
     {{"link", "elsewhere/second"}, {"elsewhere/second", "../other/real"}},
     "other/real"},
    {"dangling_absolute", {{"link", "@/elsewhere/real"}}, "elsewhere/real"},
};

class LinkedTarget : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedTarget, IsFollowedAsTalvenFollowsIt)
{
    const Bytes data = prose(5000);
    const Bytes stream = compress_bytes(data, 3);
    for (const bool untalven : {false, true}) {
        for (const char *order : {"3", "auto"}) {
            if (!untalven && std::string(order) == "auto")
                continue;
            SCOPED_TRACE(std::string(untalven ? "untalven" : "talven") + ", order " + order);
            ScratchFolder dir;
            fs::create_directory(dir.path / "elsewhere");
            fs::create_directory(dir.path / "other");
            write_file(dir.file("in"), data);
            write_file(dir.file("in.tlv"), stream);
            for (const auto &[name, holds] : GetParam().links) {
                const std::string text = holds.front() == '@' ? dir.path.string() + holds.substr(1) : holds;
                fs::create_symlink(text, dir.path / name);
            }
            const InProcessRun run =
                untalven ? run_in_process(Program::untalven, {"-c", dir.file("in.tlv"), "-f", dir.file("link"), "-o", order})
                         : run_in_process(Program::talven, {"-f", dir.file("in"), "-c", dir.file("link"), "-o", order});
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "link"))) << "the link was replaced";
            EXPECT_EQ(read_file(dir.file(GetParam().reached)), untalven ? data : stream);
            for (const char *folder : {".", "elsewhere", "other"}) {
                for (const auto &entry : fs::directory_iterator(dir.path / folder)) {
                    EXPECT_NE(entry.path().filename().string().front(), '.')
                        << "a temporary was left: " << entry.path();
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedTarget, ::testing::ValuesIn(LINK_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Durable before it is in place: the output is synced (fsync) before it is
// renamed over the target, and the folder after, so that a crash just after
// a reported success leaves the complete file or the older one under the
// target's name, never an empty or short file. A preloaded library records
// the program's fsync() and rename() calls; a sanitizer's runtime must come
// first among a program's libraries, so the case does not run under one.
TEST(ReplacedTarget, IsSyncedBeforeTheRenameAndTheFolderAfter)
{
    if (built_with_address_sanitizer())
        GTEST_SKIP() << "a preloaded library cannot be combined with AddressSanitizer";
    ScratchFolder dir;
    const std::string folder = fs::canonical(dir.path).string();
    const Bytes data = prose(5000);
    write_file(dir.file("in.tlv"), compress_bytes(data, 3));
    const std::string target = folder + "/out";
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        write_file(target, OLDER);
        const std::string log = dir.file("calls");
        fs::remove(log);
        ProcessSetup setup;
        setup.environment = {std::string("LD_PRELOAD=") + SYNC_RECORDER_PATH, "TALVEN_SYNC_LOG=" + log};
        const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("in.tlv"), "-f", target, "-o", order}, setup);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read_file(target), data);
        const Bytes bytes = read_file(log);
        std::vector<std::string> calls;
        std::string line;
        for (const std::uint8_t byte : bytes) {
            if (byte == '\n') {
                calls.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(byte);
            }
        }
        // The one rename into place, the sync of its file before it and of
        // the folder after it.
        std::size_t renamed = calls.size();
        std::string temporary;
        for (std::size_t i = 0; i < calls.size(); i++) {
            const std::string suffix = " " + target;
            if (calls[i].rfind("rename ", 0) == 0 && calls[i].size() > suffix.size() &&
                calls[i].compare(calls[i].size() - suffix.size(), suffix.size(), suffix) == 0) {
                EXPECT_EQ(renamed, calls.size()) << "renamed twice";
                renamed = i;
                temporary = calls[i].substr(7, calls[i].size() - 7 - suffix.size());
            }
        }
        ASSERT_LT(renamed, calls.size()) << "no rename to the target";
        const auto first = calls.begin();
        EXPECT_NE(std::find(first, first + static_cast<std::ptrdiff_t>(renamed), "fsync " + temporary),
                  first + static_cast<std::ptrdiff_t>(renamed))
            << "the output was not synced before the rename";
        EXPECT_NE(std::find(first + static_cast<std::ptrdiff_t>(renamed), calls.end(), "fsync " + folder), calls.end())
            << "the folder was not synced after the rename";
    }
}

}  // namespace
}  // namespace talven_test
