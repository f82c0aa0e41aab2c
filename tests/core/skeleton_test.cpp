/*
 * Confirms that the test build works and has 64-bit pointers.
 */
#include <gtest/gtest.h>
TEST(Skeleton, Builds) { EXPECT_EQ(sizeof(void*), 8u); }
