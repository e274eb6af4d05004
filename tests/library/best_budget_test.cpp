// The best-order search under a memory budget, through the public calls
// (talven_compress_best_buffer_limited and _stream_limited): the orders
// whose models do not fit are dropped, the most expensive first, the cheap
// ones keep running, the stream kept is the smallest of the orders that
// were not dropped, and the report names every order's fate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "talven/talven.h"

#include "support/bytes.h"
#include "support/datagen.h"

namespace talven_test {
namespace {

constexpr int ORDERS = TALVEN_ORDER_COUNT;
const std::string DROP_MESSAGE = "Dropped: the orders together need more memory than the budget of the search!";

struct Single {
    Bytes stream;
    std::uint64_t peak = 0;
};

Single compress_alone(const Bytes &data, int order)
{
    Single single;
    single.stream.resize(talven_compress_bound(data.size()));
    talven_memory memory{0, 0};
    const talven_result result = talven_compress_buffer_limited(data.data(), data.size(), single.stream.data(),
                                                                single.stream.size(), order, &memory);
    EXPECT_EQ(result.status, TALVEN_OK);
    single.stream.resize(result.output_nbytes);
    single.peak = memory.peak_nbytes;
    return single;
}

// Random lowercase letters: the higher orders open new contexts at nearly
// every byte and need far more memory than the lower ones.
Bytes fixture() { return letters(300000, 7); }

TEST(BestBudget, DropsTheMostExpensiveOrdersAndKeepsTheSmallestOfTheRest)
{
    const Bytes data = fixture();
    std::vector<Single> singles;
    for (int order = TALVEN_LOWEST_ORDER; order <= TALVEN_HIGHEST_ORDER; order++)
        singles.push_back(compress_alone(data, order));
    ASSERT_GT(singles[7 + 1].peak, 4 * singles[2 + 1].peak) << "the fixture must make the high orders expensive";

    // Room for orders -1 to 3 with some to spare, not for the high ones.
    std::uint64_t budget = 0;
    for (int order = -1; order <= 3; order++)
        budget += singles[order + 1].peak;
    budget += budget / 4;
    ASSERT_LT(budget, singles[7 + 1].peak + singles[6 + 1].peak);

    talven_best_report report{};
    report.memory_budget_nbytes = budget;
    Bytes output(talven_compress_bound(data.size()));
    int chosen = 99;
    const talven_result result = talven_compress_best_buffer_limited(data.data(), data.size(), output.data(),
                                                                     output.size(), nullptr, &chosen, &report);
    ASSERT_EQ(result.status, TALVEN_OK) << result.message;
    output.resize(result.output_nbytes);

    int expected = 99;
    for (int i = 0; i < ORDERS; i++) {
        const int order = TALVEN_LOWEST_ORDER + i;
        const talven_order_report &account = report.orders[i];
        SCOPED_TRACE("order " + std::to_string(order));
        EXPECT_LE(account.peak_nbytes, budget);
        if (account.fate == TALVEN_ORDER_DROPPED) {
            EXPECT_EQ(account.status, TALVEN_MEMORY_LIMIT);
            EXPECT_EQ(account.message, DROP_MESSAGE);
            EXPECT_LT(account.input_nbytes, data.size());
            continue;
        }
        EXPECT_NE(account.fate, TALVEN_ORDER_FAILED) << account.message;
        EXPECT_EQ(account.status, TALVEN_OK);
        if (expected == 99 || singles[i].stream.size() < singles[expected + 1].stream.size())
            expected = order;
    }
    EXPECT_EQ(report.orders[7 + 1].fate, TALVEN_ORDER_DROPPED) << "the most expensive order goes first";
    for (const int cheap : {-1, 0, 1})
        EXPECT_NE(report.orders[cheap + 1].fate, TALVEN_ORDER_DROPPED) << "order " << cheap << " fits";
    EXPECT_EQ(chosen, expected);
    EXPECT_EQ(report.orders[chosen + 1].fate, TALVEN_ORDER_CHOSEN);
    EXPECT_EQ(output, singles[chosen + 1].stream);
}

// A budget no order fits: every order is dropped and the call fails with
// the budget's status, its message and no output.
TEST(BestBudget, ABudgetNoOrderFitsFailsTheSearch)
{
    const Bytes data = prose(20000);
    talven_best_report report{};
    report.memory_budget_nbytes = 1024;
    Bytes output(talven_compress_bound(data.size()));
    int chosen = 99;
    const talven_result result = talven_compress_best_buffer_limited(data.data(), data.size(), output.data(),
                                                                     output.size(), nullptr, &chosen, &report);
    EXPECT_EQ(result.status, TALVEN_MEMORY_LIMIT);
    EXPECT_EQ(result.message, DROP_MESSAGE);
    EXPECT_EQ(result.output_nbytes, 0u);
    EXPECT_EQ(chosen, 99);
    for (const talven_order_report &account : report.orders) {
        EXPECT_EQ(account.fate, TALVEN_ORDER_DROPPED);
        EXPECT_EQ(account.status, TALVEN_MEMORY_LIMIT);
    }
}

// Without a budget the report still accounts for every order: one chosen,
// the others larger, and the call is the one without a report.
TEST(BestBudget, WithoutABudgetTheReportAccountsForEveryOrder)
{
    const Bytes data = prose(30000);
    Bytes plain(talven_compress_bound(data.size()));
    int plain_order = 99;
    const talven_result old =
        talven_compress_best_buffer(data.data(), data.size(), plain.data(), plain.size(), nullptr, &plain_order);
    ASSERT_EQ(old.status, TALVEN_OK);
    plain.resize(old.output_nbytes);

    talven_best_report report{};
    Bytes output(talven_compress_bound(data.size()));
    int chosen = 99;
    const talven_result result = talven_compress_best_buffer_limited(data.data(), data.size(), output.data(),
                                                                     output.size(), nullptr, &chosen, &report);
    ASSERT_EQ(result.status, TALVEN_OK);
    output.resize(result.output_nbytes);
    EXPECT_EQ(chosen, plain_order);
    EXPECT_EQ(output, plain);
    for (int i = 0; i < ORDERS; i++) {
        EXPECT_EQ(report.orders[i].fate, TALVEN_LOWEST_ORDER + i == chosen ? TALVEN_ORDER_CHOSEN : TALVEN_ORDER_LARGER)
            << "order " << TALVEN_LOWEST_ORDER + i;
        EXPECT_STREQ(report.orders[i].message, "");
        EXPECT_GT(report.orders[i].peak_nbytes, 0u);
    }
}

}  // namespace
}  // namespace talven_test
