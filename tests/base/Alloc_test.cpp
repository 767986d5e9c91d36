#include "base/Alloc.h"

#include <gtest/gtest.h>

TEST(Alloc, SmokeSetSize)
{
    clAlloc alloc;
    EXPECT_NE(nullptr, alloc.SetSize(16));
    EXPECT_EQ(16, alloc.GetSize());
}
