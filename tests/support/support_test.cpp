// The support library's own promises, where a fault in it would make other
// tests pass or fail for the wrong reason: the generator's sizes, seeds and
// coverage; the process runner's status convention, its collection of
// large outputs and its signal dispositions; the memory streams' limits.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <string>
#include <vector>

#include "common/failure.h"
#include "support/datagen.h"
#include "support/memory_streams.h"
#include "support/process.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

// Every kind gives exactly the size asked for, the same bytes for the same
// seed, other bytes for another seed, and a prefix of its longer self only
// where that is how it is built (random bytes and letters are drawn byte by
// byte).
TEST(Generator, SizesAndSeeds)
{
    for (const std::string &kind : generator_kinds()) {
        SCOPED_TRACE(kind);
        for (const std::size_t size : {0u, 1u, 255u, 4097u, 70000u}) {
            const Bytes once = generate(kind, size, 42);
            EXPECT_EQ(once.size(), size);
            EXPECT_EQ(generate(kind, size, 42), once);
        }
        EXPECT_NE(generate(kind, 70000, 1), generate(kind, 70000, 2));
    }
    EXPECT_THROW(generate("no such kind", 10, 1), std::invalid_argument);
}

TEST(Generator, AllByteValuesEquallyOften)
{
    const Bytes bytes = all_byte_values(256 * 40, 9);
    std::array<int, 256> seen{};
    for (const std::uint8_t b : bytes)
        seen[b]++;
    for (int v = 0; v < 256; v++)
        EXPECT_EQ(seen[v], 40) << v;
}

// Text and source are printable lines; the table's ids grow record by
// record; runs are mostly long stretches of one value.
TEST(Generator, EachKindHasItsShape)
{
    for (const auto &kind : {"text", "source"}) {
        const Bytes bytes = generate(kind, 100000, 3);
        for (const std::uint8_t b : bytes)
            ASSERT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7F)) << kind << ": byte " << int(b);
        EXPECT_GT(count_of(text_of(bytes), "\n"), 1000u) << kind;
    }
    const Bytes table = binary_table(16 * 1000, 4);
    std::uint32_t last_id = 0;
    for (std::size_t at = 0; at < table.size(); at += 16) {
        const std::uint32_t id = table[at] | table[at + 1] << 8 | table[at + 2] << 16 | std::uint32_t{table[at + 3]} << 24;
        ASSERT_GT(id, last_id) << "record " << at / 16;
        last_id = id;
    }
    const Bytes run = runs(100000, 5);
    std::size_t changes = 0;
    for (std::size_t i = 1; i < run.size(); i++)
        changes += run[i] != run[i - 1];
    EXPECT_LT(changes, run.size() / 20);
}

// The shell's convention, with the signal kept apart from an exit status
// that happens to be above 128.
TEST(Process, StatusConvention)
{
    struct Case {
        const char *script;
        int status;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"exit 143", 143, 0},
        {"kill -TERM $$", 128 + SIGTERM, SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL, SIGKILL},
    };
    for (const Case &c : cases) {
        const ProcessRun run = run_process("/bin/sh", {"-c", c.script});
        EXPECT_EQ(run.status, c.status) << c.script;
        EXPECT_EQ(run.signal, c.signal) << c.script;
        EXPECT_EQ(run.killed(), c.signal != 0) << c.script;
    }
    EXPECT_EQ(run_process("/nonexistent/program", {}).status, 127);
}

// Megabytes in through a pipe and out on both streams at once: the runner
// must feed and drain together, or the child blocks on a full pipe.
TEST(Process, LargeInputAndOutputsDoNotDeadlock)
{
    const std::string input = text_of(random_bytes(3 << 20, 6));
    ProcessSetup setup;
    setup.input = input;
    const ProcessRun run = run_process("/usr/bin/tee", {"/dev/stderr"}, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == input);
    EXPECT_TRUE(run.err == input);

    ScratchFolder folder;
    folder.write("in", input.substr(0, 1000));
    ProcessSetup from_file;
    from_file.folder = folder.path.string();
    from_file.input_file = folder.file("in");
    EXPECT_EQ(run_process("/bin/cat", {}, from_file).out, input.substr(0, 1000));
    EXPECT_EQ(run_process("/bin/sh", {"-c", "cat; pwd"}, from_file).out,
              input.substr(0, 1000) + folder.path.string() + "\n");
}

// A child inherits ignored signals and the signal mask unless it asks for a
// shell's start: every disposition back to its default, nothing blocked.
TEST(Process, DefaultSignalsAsAShellGivesThem)
{
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &previous);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigprocmask(SIG_BLOCK, &blocked, &old_mask);

    // grep itself, not through a shell, which may change its mask at start.
    const std::vector<std::string> show = {"-E", "^Sig(Ign|Blk):", "/proc/self/status"};
    ProcessSetup shell_like;
    shell_like.default_signals = true;
    const ProcessRun inherited = run_process("/bin/grep", show);
    const ProcessRun reset = run_process("/bin/grep", show, shell_like);

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR1, &previous, nullptr);

    // SIGUSR1 is bit 10 (mask 0x200), SIGUSR2 bit 12 (0x800).
    EXPECT_NE(inherited.out.find("SigIgn:\t0000000000000200"), std::string::npos) << inherited.out;
    EXPECT_NE(inherited.out.find("SigBlk:\t0000000000000800"), std::string::npos) << inherited.out;
    EXPECT_NE(reset.out.find("SigIgn:\t0000000000000000"), std::string::npos) << reset.out;
    EXPECT_NE(reset.out.find("SigBlk:\t0000000000000000"), std::string::npos) << reset.out;
}

// What a script can do to a command's start: signals ignored on entry,
// descriptors closed, standard error a pipe nobody reads, both outputs to
// a file, variables added to the environment.
TEST(Process, SurroundingsOfTheStart)
{
    ProcessSetup ignoring;
    ignoring.default_signals = true;
    ignoring.ignored_signals = {SIGUSR1};
    EXPECT_NE(run_process("/bin/grep", {"^SigIgn:", "/proc/self/status"}, ignoring).out.find("SigIgn:\t0000000000000200"),
              std::string::npos);

    ProcessSetup closed;
    closed.closed_descriptors = {0};
    EXPECT_EQ(run_process("/bin/readlink", {"/proc/self/fd/1"}, closed).status, 0);
    EXPECT_NE(run_process("/bin/readlink", {"/proc/self/fd/0"}, closed).status, 0);

    ProcessSetup broken;
    broken.default_signals = true;
    broken.err_to_closed_pipe = true;
    const ProcessRun writer = run_process("/bin/sh", {"-c", "echo out; echo err >&2; echo after"}, broken);
    EXPECT_EQ(writer.signal, SIGPIPE);
    EXPECT_EQ(writer.out, "out\n");

    ScratchFolder folder;
    ProcessSetup to_file;
    to_file.reports_to = folder.file("log");
    to_file.environment = {"TALVEN_TEST_WORD=seen", "HOME=elsewhere"};
    const ProcessRun logged = run_process("/bin/sh", {"-c", "echo $TALVEN_TEST_WORD; echo $HOME >&2"}, to_file);
    EXPECT_EQ(logged.status, 0);
    EXPECT_EQ(logged.out + logged.err, "");
    EXPECT_EQ(folder.read("log"), "seen\nelsewhere\n");
}

// Standard output a pipe (the default), an unnamed regular file or a named
// file; standard error a terminal; a data limit.
TEST(Process, KindsOfStandardStreams)
{
    const std::vector<std::string> kind = {"-c", "[ -p /dev/stdout ] && echo pipe; [ -f /dev/stdout ] && echo file; "
                                                 "[ -t 2 ] && echo terminal >&2; ulimit -d"};
    EXPECT_EQ(run_process("/bin/sh", kind).out, "pipe\nunlimited\n");

    ProcessSetup regular;
    regular.out_to_unnamed_file = true;
    regular.err_terminal = true;
    regular.data_limit = 64 << 20;
    const ProcessRun run = run_process("/bin/sh", kind, regular);
    EXPECT_EQ(run.out, "file\n65536\n");
    EXPECT_EQ(run.err, "terminal\n");

    ScratchFolder folder;
    ProcessSetup named;
    named.out_file = folder.file("out");
    run_process("/bin/echo", {"one"}, named);
    named.out_append = true;
    EXPECT_EQ(run_process("/bin/echo", {"two"}, named).out, "");
    EXPECT_EQ(folder.read("out"), "one\ntwo\n");
}

// A held pipe stops its reader, asleep in its read, until the test writes
// or finishes it.
TEST(Process, HeldPipeStopsAndReleasesItsReader)
{
    ScratchFolder folder;
    HeldPipe pipe(folder.file("fifo"));
    StartedProcess reader = start_process("/bin/cat", {pipe.path});
    pipe.write_all(bytes_of("first "));
    EXPECT_TRUE(wait_until([&] { return pipe.unread() == 0 && asleep(reader.pid); }));
    pipe.finish(bytes_of("last"));
    const ProcessRun run = finish_process(reader);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "first last");
    EXPECT_FALSE(wait_until([] { return false; }, std::chrono::milliseconds(20)));
}

TEST(MemoryStreams, ChunksLimitsAndPoison)
{
    const Bytes data = random_bytes(5000, 7);
    for (const std::size_t chunk : {WHOLE, std::size_t{1}, std::size_t{333}, VARYING_CHUNKS}) {
        MemorySource source(data, chunk);
        Bytes copy;
        std::uint8_t buffer[4096];
        for (std::size_t n; (n = source.take(buffer, sizeof buffer)) != 0;) {
            EXPECT_LE(n, chunk == WHOLE ? sizeof buffer : chunk == VARYING_CHUNKS ? 1006 : chunk);
            copy.insert(copy.end(), buffer, buffer + n);
        }
        EXPECT_EQ(copy, data) << chunk;
    }

    MemorySink limited;
    limited.limit = 10;
    limited.put(data.data(), 10);
    EXPECT_THROW(limited.put(data.data(), 1), talven::Fatal);
    EXPECT_EQ(limited.bytes.size(), 10u);

    PoisonedSink poisoned(8);
    poisoned.put(data.data(), 5);
    EXPECT_EQ(poisoned.written(), Bytes(data.begin(), data.begin() + 5));
    EXPECT_TRUE(poisoned.untouched_after());
    EXPECT_THROW(poisoned.put(data.data(), 4), talven::Fatal);
    poisoned.buffer[7] = 0;
    EXPECT_FALSE(poisoned.untouched_after());
}

}  // namespace
}  // namespace talven_test
