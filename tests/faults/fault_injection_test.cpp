// Memory exhaustion, request by request: every allocation request of a run
// is made to fail in turn, and each failure must end the run cleanly with
// its numbered message after a line end on standard output and status -1.
// The model is then destroyed like after any run. Under the sanitize preset
// a failure path that leaks or touches freed memory fails here even when it
// does not crash. (untalven's sweep is in allocation_faults_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/context_node.h"
#include "support/in_process.h"
#include "support/messages.h"
#include "support/scratch_folder.h"

namespace talven {
namespace {

using namespace talven_test;

// The messages a run can reach. "Error #11" is not among them: only a node
// without children can meet it, and every node that a run halves has some.
const std::vector<std::string> RUN_MESSAGES(NUMBERED_MESSAGES.begin(), NUMBERED_MESSAGES.end() - 1);

struct FaultRun {
    ScratchFolder dir;
    std::string input, output;

    FaultRun(const Bytes &bytes) : input(dir.file("in")), output(dir.file("out")) { write_file(input, bytes); }

    std::string banner(int order) const
    {
        return talven_banner(input, output, order);
    }

    // One run with the given request refused (0: none); returns the run and
    // the number of requests it made.
    InProcessRun run(int order, std::uint64_t fail_at, std::uint64_t *requests = nullptr) const
    {
        Model model;
        model.alloc.fail_at = fail_at;
        InProcessRun result =
            run_in_process(Program::talven, {"-o", std::to_string(order), "-f", input, "-c", output}, model);
        if (requests != nullptr)
            *requests = model.alloc.requests;
        destroy_model(model);
        // After a refused request the model's byte figures may be off by the
        // one array that did grow; real leaks are left to the sanitizer.
        if (result.status == 0) {
            EXPECT_EQ(model.alloc.bytes_in_use, 0u) << "destroy_model returns every block";
        }
        EXPECT_EQ(model.active_nodes, nullptr);
        return result;
    }
};

class EveryRequest : public ::testing::TestWithParam<int> {};

// Refusing request n, for every n the run makes, ends the run with one of
// the numbered messages, status -1 and nothing on standard error; refusing
// a request beyond the last changes nothing. Over one run every message is
// reached, except at order -1, which builds no tree and counts nothing, so
// only the start model's first five can fail there.
TEST_P(EveryRequest, FailsCleanlyWithItsMessage)
{
    const int order = GetParam();
    const FaultRun fault(bytes_of("abracadabra, abracadabra"));
    std::uint64_t requests = 0;
    const InProcessRun good = fault.run(order, 0, &requests);
    ASSERT_EQ(good.status, 0);
    const Bytes good_file = read_file(fault.output);
    ASSERT_GE(requests, 5u);

    std::set<std::string> seen;
    for (std::uint64_t n = 1; n <= requests; n++) {
        SCOPED_TRACE(::testing::Message() << "request " << n << " of " << requests);
        const InProcessRun failed = fault.run(order, n);
        EXPECT_EQ(failed.status, FAILED);
        const std::string message = failure_message(failed.out);
        EXPECT_EQ(failed.out, fault.banner(order) + "\n" + message + "\n");
        EXPECT_NE(std::find(RUN_MESSAGES.begin(), RUN_MESSAGES.end(), message), RUN_MESSAGES.end())
            << "standard output was: " << failed.out;
        EXPECT_EQ(failed.err, "");
        seen.insert(message);
    }
    std::set<std::string> reachable(RUN_MESSAGES.begin(), RUN_MESSAGES.end());
    if (order < 0)
        reachable = std::set<std::string>(RUN_MESSAGES.begin(), RUN_MESSAGES.begin() + 5);
    EXPECT_EQ(seen, reachable);

    const InProcessRun late = fault.run(order, requests + 1);
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.out, good.out);
    EXPECT_TRUE(read_file(fault.output) == good_file);
}

INSTANTIATE_TEST_SUITE_P(Orders, EveryRequest, ::testing::Values(-1, 0, 1, 2, 7));

// The requests of a run at order 0 on one byte, in the order the model makes
// them: the table of active contexts, uniform_node, the order-0 node's entry
// and child under uniform_node (children array, entries array, node),
// uniform_node's 256 entries, control_node and its two entries, then the
// arrays that first count the byte in the order-0 node.
TEST(RequestOrder, OneByteAtOrderZero)
{
    const FaultRun fault(bytes_of("a"));
    std::uint64_t requests = 0;
    ASSERT_EQ(fault.run(0, 0, &requests).status, 0);
    const std::vector<std::string> expected = {
        RUN_MESSAGES[0], RUN_MESSAGES[1], RUN_MESSAGES[5], RUN_MESSAGES[6], RUN_MESSAGES[7],
        RUN_MESSAGES[2], RUN_MESSAGES[3], RUN_MESSAGES[4], RUN_MESSAGES[8], RUN_MESSAGES[9],
    };
    EXPECT_EQ(requests, expected.size());
    for (std::uint64_t n = 1; n <= expected.size(); n++) {
        const InProcessRun failed = fault.run(0, n);
        EXPECT_EQ(failed.status, FAILED);
        EXPECT_EQ(failed.out, fault.banner(0) + "\n" + expected[n - 1] + "\n") << "request " << n;
    }
}

// At order 1 the run itself creates contexts: the first byte's new context
// under the order-0 node costs a node request of its own, "Failure #8", after
// the build and the two counts of the byte.
TEST(RequestOrder, NewContextDuringTheRun)
{
    const FaultRun fault(bytes_of("a"));
    const InProcessRun failed = fault.run(1, 16);
    EXPECT_EQ(failed.out, fault.banner(1) + "\nFailure #8: allocating new table\n");
    EXPECT_EQ(failed.status, FAILED);
}

}  // namespace
}  // namespace talven
