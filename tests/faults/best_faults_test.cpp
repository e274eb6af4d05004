// talven --best when memory runs out: the same allocation request is
// refused in every order's model, across the whole range of requests the
// orders make. Orders that reach it fail, the others go on: the run keeps the
// smallest stream of the orders that a single-order run at the same request
// would let finish, and fails, with a numbered message of an order, only
// when none would. Either way no temporary file is left, and after a failure
// an older file at the target is untouched.
#include <fcntl.h>
#include <stdlib.h>  // posix_openpt, grantpt, unlockpt, ptsname
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/talven_run.h"
#include "support/datagen.h"
#include "support/in_process.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/scratch_folder.h"

namespace talven_test {
namespace {

const Bytes OLDER = {'o', 'l', 'd', 'e', 'r'};

std::string banner(const std::string &input, const std::string &target, int order)
{
    return talven_banner(input, target, order);
}

InProcessRun talven_in_process(const std::vector<std::string> &words, std::uint64_t fail_at = 0)
{
    return run_in_process(Program::talven, words, fail_at);
}

// The message of a failed --best run, which prints no banner: "\n" +
// message + "\n" and nothing else; "" for anything else.
std::string lone_failure(const std::string &out)
{
    if (out.size() < 3 || out.front() != '\n' || out.back() != '\n' || out.find('\n', 1) != out.size() - 1)
        return "";
    return out.substr(1, out.size() - 2);
}

TEST(BestFaults, OrdersOutOfMemoryDropOutAndTheRestDecide)
{
    ScratchFolder dir;
    const std::string input = dir.file("in");
    const std::string target = dir.file("out");
    write_file(input, prose(30000));

    // Each order alone: its requests, its stream, and its fate at each
    // refused request.
    struct Single {
        std::uint64_t requests;
        Bytes stream;
    };
    std::vector<Single> singles;
    std::uint64_t most = 0;
    for (int order = -1; order <= 7; order++) {
        const std::string packed = dir.file("o" + std::to_string(order));
        const InProcessRun made = talven_in_process({"-o", std::to_string(order), "-f", input, "-c", packed});
        ASSERT_EQ(made.status, 0);
        singles.push_back({made.requests, read_file(packed)});
        most = std::max(most, made.requests);
        std::remove(packed.c_str());
    }

    std::set<int> chosen_orders;
    bool saw_failure = false;
    const std::uint64_t step = std::max<std::uint64_t>(1, most / 60);
    for (std::uint64_t fail_at = 1; fail_at <= most + 1; fail_at += fail_at < 40 ? 1 : step) {
        SCOPED_TRACE("request " + std::to_string(fail_at));
        // Which orders a single run lets finish, and the messages of those
        // it does not.
        int expected = 99;
        std::set<std::string> messages;
        for (int order = -1; order <= 7; order++) {
            const Single &single = singles[order + 1];
            if (fail_at > single.requests) {
                if (expected == 99 || single.stream.size() < singles[expected + 1].stream.size())
                    expected = order;
                continue;
            }
            const InProcessRun alone =
                talven_in_process({"-o", std::to_string(order), "-f", input, "-c", target}, fail_at);
            ASSERT_NE(alone.status, 0);
            messages.insert(failure_message(alone.out));
        }
        write_file(target, OLDER);
        const InProcessRun run = talven_in_process({"--best", "-f", input, "-c", target}, fail_at);
        if (expected == 99) {
            saw_failure = true;
            EXPECT_NE(run.status, 0);
            EXPECT_TRUE(messages.count(lone_failure(run.out))) << "not one order's message alone: " << run.out;
            EXPECT_EQ(read_file(target), OLDER);
        } else {
            chosen_orders.insert(expected);
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(run.out, banner(input, target, expected));
            EXPECT_EQ(read_file(target), singles[expected + 1].stream);
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"})) << "a temporary file was left";
    }
    EXPECT_TRUE(saw_failure);
    EXPECT_GE(chosen_orders.size(), 2u) << "the sweep should drop the best orders one after another";
}

// Memory running out for real: --best under address-space limits on an input
// whose high orders need far more than the limit. Which orders get the
// memory depends on timing, so each limit is run three times. The run must
// end by exit, never by a signal; when it succeeds its file is exactly what
// -o N writes for the order its banner names, and when it fails it says why
// in a numbered message or a thread or memory message, and leaves nothing.
// Not under AddressSanitizer, whose shadow memory rules out such limits.
TEST(BestFaults, AddressSpaceLimitsLeaveTheOrdersThatFit)
{
    if (built_with_address_sanitizer())
        GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
    ScratchFolder dir;
    const std::string input = dir.file("in");
    const std::string target = dir.file("out");
    // Random lowercase words: order 7 opens new contexts at nearly every
    // byte, some 90 bytes of model per input byte.
    Bytes words = random_bytes(2 << 20, 7);
    for (auto &byte : words) {
        const unsigned pick = byte % 31;
        byte = static_cast<std::uint8_t>(pick < 26 ? 'a' + pick : ' ');
    }
    write_file(input, words);
    std::vector<Bytes> streams;
    for (int order = -1; order <= 7; order++) {
        const std::string packed = dir.file("o");
        ASSERT_EQ(talven_in_process({"-o", std::to_string(order), "-f", input, "-c", packed}).status, 0);
        streams.push_back(read_file(packed));
        std::remove(packed.c_str());
    }
    int successes = 0;
    for (const rlim_t mib : {16, 32, 48, 64, 96, 128}) {
        for (int attempt = 0; attempt < 3; attempt++) {
            SCOPED_TRACE(std::to_string(mib) + " MiB, attempt " + std::to_string(attempt));
            std::remove(target.c_str());
            ProcessSetup setup;
            setup.address_space = mib << 20;
            const ProcessRun run = run_process(TALVEN, {"--best", "-f", input, "-c", target}, setup);
            ASSERT_FALSE(run.killed()) << "killed by signal " << run.signal;
            if (run.status == 0) {
                successes++;
                int order = -1;
                while (order <= 7 && run.out != banner(input, target, order))
                    order++;
                ASSERT_LE(order, 7) << run.out;
                EXPECT_EQ(read_file(target), streams[order + 1]);
            } else {
                const std::string message = lone_failure(run.out);
                const bool numbered = std::find(NUMBERED_MESSAGES.begin(), NUMBERED_MESSAGES.end(), message) !=
                                      NUMBERED_MESSAGES.end();
                EXPECT_TRUE(numbered || message.find("out of memory") != std::string::npos) << run.out;
                EXPECT_FALSE(std::filesystem::exists(target));
            }
            const std::vector<std::string> left =
                run.status == 0 ? std::vector<std::string>{"in", "out"} : std::vector<std::string>{"in"};
            EXPECT_EQ(dir.names(), left) << "a temporary file was left";
        }
    }
    EXPECT_GT(successes, 0) << "some limit should leave room for the low orders";
}

// The progress line is for a person at a terminal: with standard error a
// terminal (a pseudo-terminal here) talven --best writes lines of the bytes
// read and each running order's bits per byte, each ended by a carriage
// return, then a line end; anywhere else (see the command-line tests) it
// writes nothing there.
TEST(BestFaults, ProgressLineOnlyOnATerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::FILE *terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    // Drained as it comes: a terminal holds only a few KiB.
    std::string shown;
    std::thread drain([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            shown.append(buffer, static_cast<std::size_t>(n));
    });

    ScratchFolder dir;
    write_file(dir.file("in"), prose(3 << 20));
    const std::vector<std::string> words = {"--best", "-f", dir.file("in"), "-c", dir.file("out")};
    std::vector<const char *> argv;
    for (const auto &word : words)
        argv.push_back(word.c_str());
    std::FILE *out = std::tmpfile();
    talven::Model model;
    const int status = talven::run_talven(static_cast<int>(argv.size()), argv.data(), model, out, terminal);
    talven::destroy_model(model);
    std::fclose(out);
    std::fclose(terminal);  // the end of the terminal's data for the drain
    drain.join();
    close(master);
    ASSERT_EQ(status, 0);

    // The terminal turns "\n" into "\r\n".
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = shown.find('\r', start)) != std::string::npos && end + 2 < shown.size();
         start = end + 1) {
        const std::string line = shown.substr(start, end - start);
        long bytes = 0;
        int order = 0;
        double bits = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%ld: %d %lf", &bytes, &order, &bits), 3) << line;
        EXPECT_TRUE(order >= -1 && order <= 7) << line;
        EXPECT_GT(bits, 0.0) << line;
        lines++;
    }
    EXPECT_GE(lines, 1u) << shown;
}

}  // namespace
}  // namespace talven_test
