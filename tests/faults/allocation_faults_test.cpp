// The decompressor when memory runs out, request by request: every
// allocation request of an untalven run is refused in turn, at every order
// and in an order search. (The compressor's sweep is in
// fault_injection_test.cpp.)
//
// Each refused request must end the run with a numbered message after a
// line end on standard output and status -1, with no file at the target
// name, an older file there untouched and no temporary file left; over the
// sweep every message the model can reach must appear. Refusing a request
// past the last changes nothing. Under the sanitizer preset any leak or use
// after free on these paths fails the test as well.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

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

const Bytes OLDER = {'o', 'l', 'd', 'e', 'r'};

// A compressed fixture and the target of its decoding, in one folder.
struct Fixture {
    ScratchFolder dir;
    std::string packed = dir.file("in.tlv");
    std::string target = dir.file("out");
    Bytes data;

    Fixture(const Bytes &bytes, int order) : data(bytes)
    {
        const std::string input = dir.file("in");
        write_file(input, data);
        const InProcessRun made = run_in_process(Program::talven, {"-f", input, "-c", packed, "-o", std::to_string(order)});
        if (made.status != 0)
            throw std::runtime_error("cannot compress the fixture");
        std::remove(input.c_str());
    }

    // One run with request `fail_at` refused. Odd numbers run with no file
    // at the target, even ones with an older file there, which must survive
    // a failed run.
    InProcessRun run(const std::string &order, std::uint64_t fail_at) const
    {
        const bool older_target = fail_at % 2 == 0;
        if (older_target)
            write_file(target, OLDER);
        else
            std::remove(target.c_str());
        const InProcessRun outcome = run_in_process(Program::untalven, {"-c", packed, "-f", target, "-o", order}, fail_at);
        if (outcome.status != 0) {
            const std::vector<std::string> expected =
                older_target ? std::vector<std::string>{"in.tlv", "out"} : std::vector<std::string>{"in.tlv"};
            EXPECT_EQ(dir.names(), expected) << "request " << fail_at << ": a file was left or lost";
            if (older_target) {
                EXPECT_EQ(read_file(target), OLDER) << "request " << fail_at << ": the older target was touched";
            }
        }
        return outcome;
    }

    std::string banner(const std::string &order) const
    {
        return untalven_banner(packed, target, order);
    }
};

// prose, then a stretch of noise that opens new contexts at every order
Bytes fixture_data()
{
    Bytes data = prose(150);
    const Bytes tail = random_bytes(40, 9);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

class UntalvenAllocationFaults : public ::testing::TestWithParam<int> {};

TEST_P(UntalvenAllocationFaults, EveryRequestFailsCleanly)
{
    const int order = GetParam();
    const std::string order_text = std::to_string(order);
    const Fixture fixture(fixture_data(), order);
    const InProcessRun good = fixture.run(order_text, 0);
    ASSERT_EQ(good.status, 0) << good.out;
    ASSERT_EQ(read_file(fixture.target), fixture.data);
    ASSERT_GE(good.requests, 5u);

    std::set<std::string> seen;
    for (std::uint64_t n = 1; n <= good.requests; n++) {
        const InProcessRun failed = fixture.run(order_text, n);
        EXPECT_EQ(failed.status, FAILED) << "request " << n;
        const std::string message = failure_message(failed.out);
        EXPECT_TRUE(is_numbered(message)) << "request " << n << ": " << failed.out;
        EXPECT_EQ(failed.out, fixture.banner(order_text) + "\n" + message + "\n");
        seen.insert(message);
    }
    const InProcessRun late = fixture.run(order_text, good.requests + 1);
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(read_file(fixture.target), fixture.data);

    // Order -1 builds no tree: only the start model's first five requests
    // exist. Every other order reaches every message but "Error #11", which
    // no run reaches (see fault_injection_test.cpp).
    const auto last = order < 0 ? NUMBERED_MESSAGES.begin() + 5 : NUMBERED_MESSAGES.end() - 1;
    EXPECT_EQ(seen, std::set<std::string>(NUMBERED_MESSAGES.begin(), last));
    std::printf("untalven at order %d: %llu refused requests, %zu distinct messages\n", order,
                static_cast<unsigned long long>(good.requests), seen.size());
}

INSTANTIATE_TEST_SUITE_P(Orders, UntalvenAllocationFaults, ::testing::Range(-1, 8),
                         [](const auto &info) {
                             return info.param < 0 ? std::string("minus1") : std::to_string(info.param);
                         });

// An order search runs nine models, each refusing its own request
// `fail_at`. While some order makes that many requests, the search cannot
// conclude and must fail with a numbered message; once no order does, it
// finds the order. So the sweep is a run of clean failures, then success.
TEST(UntalvenSearchAllocationFaults, FailsCleanlyUntilNoOrderReachesTheRequest)
{
    const Fixture fixture(prose(60), 3);
    std::set<std::string> seen;
    std::uint64_t n = 1;
    constexpr std::uint64_t BOUND = 20000;  // far more requests than any order of this fixture makes
    for (; n < BOUND; n++) {
        const InProcessRun run = fixture.run("auto", n);
        if (run.status == 0)
            break;
        EXPECT_EQ(run.status, FAILED);
        const std::string message = failure_message(run.out);
        EXPECT_TRUE(is_numbered(message)) << "request " << n << ": " << run.out;
        EXPECT_EQ(run.out, fixture.banner("auto") + "\n" + message + "\n");
        seen.insert(message);
    }
    ASSERT_LT(n, BOUND) << "the search never succeeded";
    ASSERT_GT(n, 5u) << "refusing the first requests must make the search fail";
    EXPECT_EQ(read_file(fixture.target), fixture.data);
    for (const std::uint64_t later : {n + 1, n + 2, 2 * n}) {
        const InProcessRun run = fixture.run("auto", later);
        EXPECT_EQ(run.status, 0) << "request " << later << ": " << run.out;
        EXPECT_EQ(read_file(fixture.target), fixture.data);
    }
    EXPECT_GE(seen.size(), 8u) << "the start model alone has eight messages";
    std::printf("untalven, order search: %llu refused requests, %zu distinct messages\n",
                static_cast<unsigned long long>(n - 1), seen.size());
}

}  // namespace
}  // namespace talven_test
