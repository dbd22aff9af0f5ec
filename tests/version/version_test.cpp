// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelvf.h"

TEST(Version, NullBufferIsRefused) { EXPECT_EQ(KEL_VF_GetVersion(nullptr), -1); }

TEST(Version, WritesExactlyTheTextAndItsZero) {
    std::vector<char> buf(40, '\x7f');
    ASSERT_EQ(KEL_VF_GetVersion(buf.data()), 0);
    EXPECT_EQ(std::string(buf.data()), "KELRV200R008B02D011SP35");
    EXPECT_EQ(buf[23], '\0');
    for (std::size_t i = 24; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x7f') << "byte " << i;
}
