/*
 * Walks one RequestBudget through filling, refusing and giving back; each step builds on the bytes
 * left by the one before. The first argument of take() is what a request already holds, so 60 and
 * 5 count as 65.
 */
#include "http/RequestBudget.h"

#include <gtest/gtest.h>

using namespace bridge;

// 64 KiB: an allowance of 1 KiB, which requests of up to 64 bytes may use.
TEST(RequestBudget, TheAllowanceIsKeptForOrdinaryRequests)
{
    RequestBudget budget(64 * 1024);
    ASSERT_EQ(budget.ordinaryRequestBytes(), 64u);
    EXPECT_TRUE(budget.take(0, 63 * 1024)) << "large requests fill everything but the allowance";
    EXPECT_FALSE(budget.take(0, 65)) << "a larger request may not use it";
    EXPECT_FALSE(budget.take(60, 5)) << "nor an ordinary one that grows beyond ordinary";
    EXPECT_EQ(budget.used(), 63u * 1024) << "a refusal takes nothing";
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(budget.take(0, 64)) << i;
    EXPECT_FALSE(budget.take(0, 1)) << "the whole budget still bounds everything";
    // Leaves 1 KiB in use, so another 1 KiB fits outside the allowance.
    budget.give(63 * 1024);
    EXPECT_TRUE(budget.take(0, 1024));
    EXPECT_EQ(budget.used(), 2u * 1024);
}
