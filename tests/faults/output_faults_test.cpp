// Files that cannot be read or written, run through the real programs: a
// full disk, an input that is a folder, and outputs that are devices, pipes
// or links.
//
// untalven writes its output beside the target and renames it into place.
// That rename once replaced a device at the target name with a regular file:
// run as root, "untalven -f /dev/full" reported success and turned
// /dev/full into a file, and "-f /dev/null" would have done the same to
// /dev/null. The device cases below pin that fault. They use device nodes
// made in the scratch folder (the same devices, made with mknod, which
// needs root) so that a regression cannot damage the machine's own /dev.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

const std::string COMPRESSED_WRITE_FAILURE = "Had trouble writing the compressed file!";
const std::string OUTPUT_WRITE_FAILURE = "Had trouble writing the output file!";
const std::string INPUT_READ_FAILURE = "Had trouble reading the input file!";
const std::string COMPRESSED_READ_FAILURE = "Had trouble reading the compressed file!";

// A scratch folder holding `input` and its compressed form at order 3.
struct Compressed {
    ScratchFolder dir;
    std::string input = dir.file("input");
    std::string packed = dir.file("input.tlv");
    explicit Compressed(const Bytes &data)
    {
        write_file(input, data);
        const InProcessRun made = run_in_process(Program::talven, {"-f", input, "-c", packed, "-o", "3"});
        if (made.status != 0)
            throw std::runtime_error("cannot compress the fixture");
    }
};

// A device node in the scratch folder with the numbers of /dev/null (1, 3)
// or /dev/full (1, 7); false when this user may not make one.
bool make_device(const std::string &path, unsigned minor)
{
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

bool is_char_device(const std::string &path) { return fs::is_character_file(fs::symlink_status(path)); }

// --- A full disk -----------------------------------------------------------

struct DiskFullCase {
    const char *name;
    std::size_t input_size;
};

void PrintTo(const DiskFullCase &c, std::ostream *os) { *os << c.name; }

class TalvenDiskFull : public ::testing::TestWithParam<DiskFullCase> {};

// Small inputs fail only at the last flush when the file is closed; large
// ones fail on a block write in the middle of the run.
TEST_P(TalvenDiskFull, DevFullIsReportedAsAWriteFailure)
{
    ScratchFolder dir;
    write_file(dir.file("input"), random_bytes(GetParam().input_size, 1));
    const ProcessRun run = run_process(TALVEN, {"-f", dir.file("input"), "-c", "/dev/full"});
    EXPECT_FALSE(run.killed());
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(failure_message(run.out), COMPRESSED_WRITE_FAILURE) << run.out;
}

TEST_P(TalvenDiskFull, AFileSizeLimitIsReportedAsAWriteFailure)
{
    ScratchFolder dir;
    write_file(dir.file("input"), random_bytes(GetParam().input_size, 1));
    ProcessSetup setup;
    setup.default_signals = true;                 // SIGXFSZ at its default, as from a shell
    setup.file_size = GetParam().input_size / 2;  // incompressible: the output is larger than this
    const ProcessRun run = run_process(TALVEN, {"-f", dir.file("input"), "-c", dir.file("out.tlv")}, setup);
    EXPECT_FALSE(run.killed());
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(failure_message(run.out), COMPRESSED_WRITE_FAILURE) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TalvenDiskFull,
                         ::testing::Values(DiskFullCase{"tiny", 40}, DiskFullCase{"one_block", 3000},
                                           DiskFullCase{"many_buffers", 300000}),
                         [](const auto &info) { return std::string(info.param.name); });

// The output is limited to half its size: the write fails part-way, and
// neither a half-written file nor a temporary one may stay behind, and an
// older file of the target's name must keep its contents. The programs
// start with SIGXFSZ at its default, as from a shell ("ulimit -f"), where
// they once died of it (status 153) without a word and untalven left its
// temporary file.
TEST(UntalvenDiskFull, AFileSizeLimitLeavesNoFileAtTheTarget)
{
    const Bytes data = prose(200000);
    Compressed fixture(data);
    for (const bool target_exists : {false, true}) {
        for (const char *order : {"3", "auto"}) {
            SCOPED_TRACE(std::string(target_exists ? "target exists" : "no target") + ", order " + order);
            const std::string target = fixture.dir.file("restored");
            if (target_exists)
                write_file(target, std::string("older contents"));
            ProcessSetup setup;
            setup.default_signals = true;
            setup.file_size = data.size() / 2;
            const ProcessRun run = run_process(UNTALVEN, {"-c", fixture.packed, "-f", target, "-o", order}, setup);
            EXPECT_FALSE(run.killed()) << "killed by signal " << run.signal;
            EXPECT_EQ(run.status, FAILED);
            EXPECT_EQ(failure_message(run.out), OUTPUT_WRITE_FAILURE) << run.out;
            if (target_exists) {
                EXPECT_EQ(read_file(target), Bytes({'o', 'l', 'd', 'e', 'r', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
                fs::remove(target);
            } else {
                EXPECT_FALSE(fs::exists(target));
            }
            EXPECT_EQ(fixture.dir.names(), (std::vector<std::string>{"input", "input.tlv"}));
        }
    }
}

TEST(UntalvenDiskFull, FullDeviceIsReportedAndStaysADevice)
{
    Compressed fixture(prose(5000));
    const std::string full = fixture.dir.file("full");
    if (!make_device(full, 7)) {
        // Without root /dev is not writable, so the real device is safe to use.
        ASSERT_NE(geteuid(), 0u);
        const ProcessRun run = run_process(UNTALVEN, {"-c", fixture.packed, "-f", "/dev/full"});
        EXPECT_EQ(run.status, FAILED);
        EXPECT_TRUE(is_char_device("/dev/full"));
        return;
    }
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        const ProcessRun run = run_process(UNTALVEN, {"-c", fixture.packed, "-f", full, "-o", order});
        EXPECT_FALSE(run.killed());
        EXPECT_EQ(run.status, FAILED);
        EXPECT_TRUE(is_char_device(full)) << "the device was replaced";
        // A search decodes into scratch files and copies the kept order's
        // output to the device, where the write fails the same way.
        EXPECT_EQ(failure_message(run.out), OUTPUT_WRITE_FAILURE) << run.out;
    }
    EXPECT_EQ(fixture.dir.names(), (std::vector<std::string>{"full", "input", "input.tlv"}));
}

// --- Targets that are not regular files --------------------------------------

TEST(UntalvenTargets, NullDeviceReceivesTheDataAndStaysADevice)
{
    Compressed fixture(prose(5000));
    const std::string null = fixture.dir.file("null");
    if (!make_device(null, 3))
        GTEST_SKIP() << "making a device node needs root";
    const ProcessRun run = run_process(UNTALVEN, {"-c", fixture.packed, "-f", null});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(is_char_device(null)) << "the device was replaced";
}

TEST(UntalvenTargets, PipeReceivesTheDataAndStaysAPipe)
{
    const Bytes data = prose(100000);
    Compressed fixture(data);
    const std::string pipe = fixture.dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = read_file(pipe); });
    const InProcessRun run = run_in_process(Program::untalven, {"-c", fixture.packed, "-f", pipe});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(received, data);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe))) << "the pipe was replaced";
    EXPECT_EQ(fixture.dir.names(), (std::vector<std::string>{"input", "input.tlv", "pipe"}));
}

// A search cannot rename into a pipe: its orders decode into unnamed
// scratch files, and the kept one is copied into the pipe, which is opened
// only then.
TEST(UntalvenTargets, SearchDeliversIntoAPipeAndLeavesItAPipe)
{
    const Bytes data = prose(100000);
    Compressed fixture(data);
    const std::string pipe = fixture.dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = read_file(pipe); });
    const InProcessRun run = run_in_process(Program::untalven, {"-c", fixture.packed, "-f", pipe, "-o", "auto"});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(received, data);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_EQ(fixture.dir.names(), (std::vector<std::string>{"input", "input.tlv", "pipe"}));
}

// A link at the target name is followed: the file it names gets the data
// (and the temporary file is made beside that file), the link stays a link.
TEST(UntalvenTargets, LinkIsFollowedAndStaysALink)
{
    const Bytes data = prose(5000);
    Compressed fixture(data);
    fs::create_directory(fixture.dir.path / "elsewhere");
    const std::string real = fixture.dir.file("elsewhere/real");
    write_file(real, std::string("older contents"));
    const std::string link = fixture.dir.file("link");
    fs::create_symlink("elsewhere/real", link);
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        const InProcessRun run = run_in_process(Program::untalven, {"-c", fixture.packed, "-f", link, "-o", order});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link was replaced";
        EXPECT_EQ(read_file(real), data);
        EXPECT_EQ(fixture.dir.names(), (std::vector<std::string>{"elsewhere", "input", "input.tlv", "link"}));
        std::vector<std::string> beside;
        for (const auto &entry : fs::directory_iterator(fixture.dir.path / "elsewhere"))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"real"});
    }
}

// --- Inputs that cannot be read ------------------------------------------------

TEST(UnreadableInput, TalvenReportsAFolderAsAReadFailure)
{
    ScratchFolder dir;
    fs::create_directory(dir.path / "folder");
    const ProcessRun run = run_process(TALVEN, {"-f", dir.file("folder"), "-c", dir.file("out.tlv")});
    EXPECT_FALSE(run.killed());
    EXPECT_EQ(run.status, FAILED);
    EXPECT_EQ(failure_message(run.out), INPUT_READ_FAILURE) << run.out;
}

TEST(UnreadableInput, UntalvenReportsAFolderAndWritesNothing)
{
    ScratchFolder dir;
    fs::create_directory(dir.path / "folder");
    for (const char *order : {"3", "auto"}) {
        SCOPED_TRACE(order);
        const ProcessRun run = run_process(UNTALVEN, {"-c", dir.file("folder"), "-f", dir.file("out"), "-o", order});
        EXPECT_FALSE(run.killed());
        EXPECT_EQ(run.status, FAILED);
        EXPECT_EQ(failure_message(run.out), COMPRESSED_READ_FAILURE) << run.out;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"folder"});
    }
}

}  // namespace
}  // namespace talven_test
