// Both programs in a shell's pipes: "-" for standard input and output, the
// data on standard output with every message moved to standard error,
// progress lines of untalven only on a terminal, an order search fed from a
// pipe, and untalven's --help, --version and named failures. The real
// binaries are run with descriptors 0, 1 and 2 set up as a shell would:
// pipes, files, a terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/datagen.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

namespace fs = std::filesystem;

// --- Fixtures ----------------------------------------------------------------------------

// Prose from the support library's generator, as text.
std::string prose_text(std::size_t n, std::uint64_t seed) { return text_of(text(n, seed)); }

// Where standard output goes: a file without a name (as "> file" of a file
// removed since), or a pipe.
enum class Out { unnamed_file, pipe };

ProcessSetup to(Out out)
{
    ProcessSetup setup;
    setup.out_to_unnamed_file = out == Out::unnamed_file;
    return setup;
}

ProcessSetup piped(const std::string &bytes, Out out = Out::unnamed_file)
{
    ProcessSetup setup = to(out);
    setup.input = bytes;
    return setup;
}

class StandardStreams : public ::testing::Test {
protected:
    ScratchFolder folder;

    void put(const std::string &name, const std::string &bytes) { folder.write(name, bytes); }
    std::string get(const std::string &name) { return folder.read(name); }
    std::vector<std::string> names() { return folder.names(); }
    std::string at(const std::string &name) { return folder.file(name); }

    // The programs in the scratch folder, started as a shell starts them.
    ProcessRun talven(const std::vector<std::string> &args, ProcessSetup setup = to(Out::unnamed_file))
    {
        setup.folder = folder.path.string();
        setup.default_signals = true;
        return run_process(TALVEN, args, setup);
    }
    ProcessRun untalven(const std::vector<std::string> &args, ProcessSetup setup = to(Out::unnamed_file))
    {
        setup.folder = folder.path.string();
        setup.default_signals = true;
        return run_process(UNTALVEN, args, setup);
    }
    // `data` compressed by talven at `order`, through files.
    std::string compressed(const std::string &data, int order)
    {
        put("plain.tmp", data);
        const ProcessRun ran = talven({"-o", std::to_string(order), "-f", "plain.tmp", "-c", "packed.tmp"});
        EXPECT_EQ(ran.status, 0) << ran.out;
        const std::string stream = get("packed.tmp");
        fs::remove(at("plain.tmp"));
        fs::remove(at("packed.tmp"));
        return stream;
    }
};

const std::vector<int> EVERY_ORDER = {-1, 0, 1, 2, 3, 4, 5, 6, 7};

// --- "-" for standard input and output ----------------------------------------------------

// `talven -f - -c - < in > out.tlv` writes exactly the bytes that the same
// run through files writes, at every order, to a file and to a pipe; the
// banner goes to standard error, ahead of the same progress lines.
TEST_F(StandardStreams, TalvenFromStandardInputToStandardOutput)
{
    const std::string data = prose_text(30000, 1);
    put("in", data);
    for (const int order : EVERY_ORDER) {
        SCOPED_TRACE(order);
        const std::string o = std::to_string(order);
        const ProcessRun by_files = talven({"-o", o, "-f", "in", "-c", "ref.tlv"});
        ASSERT_EQ(by_files.status, 0);
        for (const Out out : {Out::unnamed_file, Out::pipe}) {
            const ProcessRun by_streams = talven({"-o", o, "-f", "-", "-c", "-"}, piped(data, out));
            EXPECT_EQ(by_streams.status, 0);
            EXPECT_TRUE(by_streams.out == get("ref.tlv")) << "the data on standard output differs";
            EXPECT_EQ(by_streams.err, talven_banner("-", "-", order) + by_files.err);
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "ref.tlv"}));
}

// `untalven -c - -f - < out.tlv > in` gives the data back at every order,
// with the banner on standard error and no progress lines (standard error
// is no terminal here); so does an order search, which copies the piped
// stream into a scratch file that leaves no trace in any folder.
TEST_F(StandardStreams, UntalvenFromStandardInputToStandardOutput)
{
    const std::string data = prose_text(30000, 2);
    for (const int order : EVERY_ORDER) {
        SCOPED_TRACE(order);
        const std::string stream = compressed(data, order);
        const ProcessRun single = untalven({"-o", std::to_string(order), "-c", "-", "-f", "-"}, piped(stream));
        EXPECT_EQ(single.status, 0) << single.err;
        EXPECT_TRUE(single.out == data) << "the data on standard output differs";
        EXPECT_EQ(single.err, untalven_banner("-", "-", std::to_string(order)));

        const ProcessRun search = untalven({"-o", "auto", "-c", "-", "-f", "-"}, piped(stream, Out::pipe));
        EXPECT_EQ(search.status, 0) << search.err;
        EXPECT_TRUE(search.out == data) << "the data on standard output differs";
        EXPECT_EQ(search.err, untalven_banner("-", "-", "auto") + "Found order " + std::to_string(order) + ".\n");

        const ProcessRun to_file = untalven({"-o", "auto", "-c", "-", "-f", "out"}, piped(stream));
        EXPECT_EQ(to_file.status, 0) << to_file.out;
        EXPECT_EQ(to_file.out, untalven_banner("-", "out", "auto") + "Found order " + std::to_string(order) + ".\n");
        EXPECT_TRUE(get("out") == data);
        EXPECT_EQ(names(), std::vector<std::string>{"out"}) << "a scratch file was left";
        fs::remove(at("out"));
    }
}

// A standard input that is a regular file serves an order search in place.
TEST_F(StandardStreams, SearchReadsARedirectedFileInPlace)
{
    const std::string data = prose_text(20000, 3);
    put("in.tlv", compressed(data, 5));
    ProcessSetup launch = to(Out::unnamed_file);
    launch.input_file = at("in.tlv");
    const ProcessRun ran = untalven({"-o", "auto", "-c", "-", "-f", "-"}, launch);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out == data);
    EXPECT_EQ(ran.err, untalven_banner("-", "-", "auto") + "Found order 5.\n");
}

// --- The data on standard output by any name ------------------------------------------------

// Whatever names the file that descriptor 1 is, the data goes there alone:
// the banner and the messages go to standard error. (Before, both programs
// wrote the banner into the data and ended with status 0.) Standard output
// is a pipe, an unnamed file, or a named file that is also given by name.
TEST_F(StandardStreams, DataToStandardOutputByAnyNameKeepsTheMessagesOut)
{
    const std::string data = prose_text(20000, 4);
    put("in", data);
    ASSERT_EQ(talven({"-o", "2", "-f", "in", "-c", "in.tlv"}).status, 0);
    const std::string stream = get("in.tlv");
    struct Case {
        std::string name;  // the name given for the data
        ProcessSetup launch;
    };
    ProcessSetup to_named;
    to_named.out_file = at("stdout.file");
    const ProcessSetup to_pipe = to(Out::pipe), to_unnamed = to(Out::unnamed_file);
    const std::vector<Case> cases = {
        {"/dev/stdout", to_pipe},        {"/dev/stdout", to_unnamed}, {"/proc/self/fd/1", to_pipe},
        {"/proc/self/fd/1", to_unnamed}, {"stdout.file", to_named},   {"./stdout.file", to_named},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + (!c.launch.out_file.empty() ? " (a named file)" : c.launch.out_to_unnamed_file ? " (an unnamed file)" : " (a pipe)"));
        if (c.name.rfind("/proc/", 0) == 0 && !fs::exists("/proc/self/fd/1"))
            continue;
        const ProcessRun packed = talven({"-o", "2", "-f", "in", "-c", c.name}, c.launch);
        EXPECT_EQ(packed.status, 0);
        EXPECT_TRUE((!c.launch.out_file.empty() ? get("stdout.file") : packed.out) == stream) << "not the data alone";
        EXPECT_EQ(packed.err.rfind(talven_banner("in", c.name, 2), 0), 0u) << packed.err;

        // Before the fix untalven followed /dev/stdout to a standard output
        // that has no name (an unlinked file), failed to resolve it, and
        // renamed its temporary over /dev/stdout itself: run as root, a
        // regression would replace the system's link with a file. That one
        // combination is left to talven; /proc/self/fd/1 cannot be renamed
        // over.
        if (c.name == "/dev/stdout" && c.launch.out_to_unnamed_file)
            continue;
        for (const char *order : {"2", "auto"}) {
            const ProcessRun unpacked = untalven({"-o", order, "-c", "in.tlv", "-f", c.name}, c.launch);
            EXPECT_EQ(unpacked.status, 0) << unpacked.err;
            EXPECT_TRUE((!c.launch.out_file.empty() ? get("stdout.file") : unpacked.out) == data) << "not the data alone";
            EXPECT_EQ(unpacked.err.rfind(untalven_banner("in.tlv", c.name, order), 0), 0u) << unpacked.err;
        }
    }
}

// A failure met while the data goes to standard output is reported on
// standard error, and the status says so.
TEST_F(StandardStreams, FailuresWithTheDataOnStandardOutputGoToStandardError)
{
    const std::string stream = compressed(prose_text(5000, 5), 4);
    const ProcessRun damaged = untalven({"-o", "4", "-c", "-", "-f", "-"}, piped(stream.substr(0, stream.size() / 2)));
    EXPECT_EQ(damaged.status, FAILED);
    EXPECT_EQ(damaged.err, untalven_banner("-", "-", "4") +
                               "\nThe compressed file is truncated or damaged, or was written with another order!\n");
    const ProcessRun missing = untalven({"-c", "missing.tlv", "-f", "-"});
    EXPECT_EQ(missing.status, FAILED);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "untalven: cannot open 'missing.tlv': No such file or directory\n");
    const ProcessRun no_input = talven({"-f", "missing", "-c", "-"});
    EXPECT_EQ(no_input.status, FAILED);
    EXPECT_EQ(no_input.out, "");
    EXPECT_EQ(no_input.err, "Had trouble opening one of the files!\n");
}

// "-" and the file it stands for are one file: reading it while writing it
// is refused before a byte is written, as for any other spelling.
TEST_F(StandardStreams, StandardStreamsAreCheckedForBeingTheSameFile)
{
    const std::string data = prose_text(3000, 6);
    put("a", data);
    ProcessSetup from_a = to(Out::unnamed_file);
    from_a.input_file = at("a");
    const ProcessRun into_itself = talven({"-f", "-", "-c", "a"}, from_a);
    EXPECT_EQ(into_itself.status, FAILED);
    EXPECT_EQ(into_itself.out, "The input file and the compressed file are the same file!\n");
    EXPECT_TRUE(get("a") == data);

    ProcessSetup appending_to_a;
    appending_to_a.out_file = at("a");
    appending_to_a.out_append = true;
    const ProcessRun onto_itself = talven({"-f", "a", "-c", "-"}, appending_to_a);
    EXPECT_EQ(onto_itself.status, FAILED);
    EXPECT_EQ(onto_itself.err, "The input file and the compressed file are the same file!\n");
    EXPECT_TRUE(get("a") == data);

    put("x.tlv", compressed(data, 3));
    const std::string stream = get("x.tlv");
    ProcessSetup from_x = to(Out::unnamed_file);
    from_x.input_file = at("x.tlv");
    for (const char *order : {"3", "auto"}) {
        const ProcessRun ran = untalven({"-o", order, "-c", "-", "-f", "x.tlv"}, from_x);
        EXPECT_EQ(ran.status, FAILED);
        EXPECT_EQ(ran.out, "The compressed file and the output file are the same file!\n");
        EXPECT_TRUE(get("x.tlv") == stream);
    }
}

// --- Progress lines of untalven ------------------------------------------------------------

// On a terminal untalven shows the progress lines of talven's run, figure
// for figure; on anything else, none (see the runs above).
TEST_F(StandardStreams, UntalvenShowsProgressOnlyOnATerminal)
{
    const std::string data = prose_text(40000, 7);
    put("in", data);
    const ProcessRun packed = talven({"-o", "3", "-f", "in", "-c", "in.tlv"});
    ASSERT_EQ(packed.status, 0);
    ASSERT_NE(packed.err.find('\r'), std::string::npos);
    ProcessSetup terminal = to(Out::unnamed_file);
    terminal.err_terminal = true;
    const ProcessRun shown = untalven({"-o", "3", "-c", "in.tlv", "-f", "out"}, terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, untalven_banner("in.tlv", "out", "3"));
    EXPECT_EQ(shown.err, packed.err);
    EXPECT_TRUE(get("out") == data);

    const ProcessRun hidden = untalven({"-o", "3", "-c", "in.tlv", "-f", "out"});
    EXPECT_EQ(hidden.status, 0);
    EXPECT_EQ(hidden.err, "");
}

// --- untalven --help and --version ---------------------------------------------------------

TEST_F(StandardStreams, UntalvenHelpAndVersionGoToStandardOutput)
{
    const ProcessRun help = untalven({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: untalven [-o order|auto] [-c compressed file] [-f output file]\n", 0), 0u);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(untalven({"-o", "5", "--help"}).out, help.out) << "after other options too";

    const ProcessRun version = untalven({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string("untalven (Talven) ") + TALVEN_VERSION_TEXT + "\n");
    EXPECT_EQ(names(), std::vector<std::string>{}) << "nothing is opened";

    // talven keeps its command line: they are words it does not know.
    for (const char *word : {"--help", "--version"}) {
        const ProcessRun ran = talven({word});
        EXPECT_EQ(ran.status, FAILED);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "\nUsage: TALVEN [-o order] [-f text file] [-c compressed file]\n");
    }
}

// --- The order search compares the data, not its length ------------------------------------

// "aabbabab" compressed at order 2 is also a valid stream at order 1, where
// it decodes to "aabbabbb": the same length, other bytes. A search that
// compared lengths would write wrong data with status 0. Whichever way the
// orders keep their outputs (temporary files renamed into place, or
// scratch files copied to standard output), it refuses and writes nothing.
TEST_F(StandardStreams, SearchRefusesOrdersWhoseDataDifferAtTheSameLength)
{
    put("in.tlv", compressed("aabbabab", 2));
    const std::string at_1 = untalven({"-o", "1", "-c", "in.tlv", "-f", "-"}).out;
    const std::string at_2 = untalven({"-o", "2", "-c", "in.tlv", "-f", "-"}).out;
    ASSERT_EQ(at_1, "aabbabbb") << "the fixture lost its point";
    ASSERT_EQ(at_2, "aabbabab");
    for (int order = 3; order <= 7; order++)
        ASSERT_EQ(untalven({"-o", std::to_string(order), "-c", "in.tlv", "-f", "-"}).status, FAILED) << order;

    const std::string refusal = "\nThe compressed file is valid at orders 1 2, which give different data: give one with -o.\n";
    put("out", "older");
    const ProcessRun to_file = untalven({"-o", "auto", "-c", "in.tlv", "-f", "out"});
    EXPECT_EQ(to_file.status, FAILED);
    EXPECT_EQ(to_file.out, untalven_banner("in.tlv", "out", "auto") + refusal);
    EXPECT_EQ(get("out"), "older");
    EXPECT_EQ(names(), (std::vector<std::string>{"in.tlv", "out"}));

    const ProcessRun to_stdout = untalven({"-o", "auto", "-c", "-", "-f", "-"}, piped(get("in.tlv")));
    EXPECT_EQ(to_stdout.status, FAILED);
    EXPECT_EQ(to_stdout.out, "");
    EXPECT_EQ(to_stdout.err, untalven_banner("-", "-", "auto") + refusal);
}

// A read that fails while the orders' outputs are compared is reported as
// a read failure, never as "different data" (nor taken for the same), and
// every read-back of an order's output fails here. The orders' outputs are
// compared in memory as they come, and read back only where they are in
// dispute: "aabbabab" at order 2 is also valid at order 1, which decodes
// it to other bytes, so the search compares their tails in scratch files.
// The agreed output of a search to standard output is kept in a scratch
// file too, and read back to be copied out: "A" is valid at orders 0 to 7
// with the same data.
TEST_F(StandardStreams, ComparisonReadFailureIsAReadFailure)
{
    if (built_with_address_sanitizer())
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    const std::string failure = "\nHad trouble reading back the decoded data to compare the orders!\n";
    ProcessSetup launch = to(Out::unnamed_file);
    launch.environment = {std::string("LD_PRELOAD=") + HIDDEN_READ_FAILURES};
    put("in.tlv", compressed("aabbabab", 2));
    const ProcessRun to_file = untalven({"-o", "auto", "-c", "in.tlv", "-f", "out"}, launch);
    EXPECT_EQ(to_file.status, FAILED);
    EXPECT_EQ(to_file.out, untalven_banner("in.tlv", "out", "auto") + failure);
    EXPECT_EQ(names(), std::vector<std::string>{"in.tlv"});

    put("in.tlv", compressed("A", 3));
    const ProcessRun to_stdout = untalven({"-o", "auto", "-c", "in.tlv", "-f", "-"}, launch);
    EXPECT_EQ(to_stdout.status, FAILED);
    EXPECT_EQ(to_stdout.out, "");
    EXPECT_EQ(to_stdout.err, untalven_banner("in.tlv", "-", "auto") + failure);

    const ProcessRun unhindered = untalven({"-o", "auto", "-c", "in.tlv", "-f", "-"});
    EXPECT_EQ(unhindered.status, 0);
    EXPECT_EQ(unhindered.out, "A");
}

// --- talven's input that opens but cannot be read ------------------------------------------

// A folder, or /proc/self/mem (whose first page is never mapped), opens but
// fails at the first read: talven finds that out before it opens the
// compressed file, so an existing one keeps its bytes, and reports the read
// failure after the banner, as for a read that fails during the run.
TEST_F(StandardStreams, TalvenLeavesTheCompressedFileWhenTheInputCannotBeRead)
{
    fs::create_directory(at("folder"));
    for (const std::string input : {"folder", "/proc/self/mem"}) {
        SCOPED_TRACE(input);
        if (!fs::exists(input) && !folder.exists(input))
            continue;
        put("kept.tlv", "older");
        const ProcessRun ran = talven({"-f", input, "-c", "kept.tlv"});
        EXPECT_EQ(ran.status, FAILED);
        EXPECT_EQ(ran.out, talven_banner(input, "kept.tlv", 3) + "\nHad trouble reading the input file!\n");
        EXPECT_EQ(get("kept.tlv"), "older");
        const ProcessRun fresh = talven({"-f", input, "-c", "new.tlv"});
        EXPECT_EQ(fresh.status, FAILED);
        EXPECT_FALSE(folder.exists("new.tlv"));
    }
}

// --- An order search from a pipe holds no copy of the input in memory ------------------------

// 256 MiB piped into a search whose data segment may not pass 192 MiB: the
// search copies the pipe into a scratch file, so it meets no memory failure
// and finds that no order fits. (Held in memory, the input alone would pass
// the limit.) AddressSanitizer's shadow memory would count against the
// limit, so such a build skips this case.
TEST_F(StandardStreams, SearchFromAPipeKeepsTheInputOutOfMemory)
{
    if (built_with_address_sanitizer())
        GTEST_SKIP() << "the data limit means nothing under AddressSanitizer";
    ProcessSetup launch = piped(std::string(256u << 20, '\xFF'));  // no order decodes these far
    launch.data_limit = 192u << 20;
    const ProcessRun ran = untalven({"-o", "auto", "-c", "-", "-f", "out"}, launch);
    EXPECT_EQ(ran.status, FAILED);
    EXPECT_EQ(ran.out, untalven_banner("-", "out", "auto") +
                           "\nThe compressed file is not valid at any order from -1 to 7!\n");
    EXPECT_EQ(names(), std::vector<std::string>{}) << "the scratch file was left";
}

}  // namespace
}  // namespace talven_test
