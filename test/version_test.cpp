// SPDX-License-Identifier: Apache-2.0
// The run-time version is the header's and the project's, in the documented
// encoding.

#include <veknor.h>

#include <gtest/gtest.h>

TEST(Version, RunTimeMatchesHeaderAndProject) {
    EXPECT_EQ(veknor_version(), static_cast<uint32_t>(VEKNOR_VERSION));
    EXPECT_EQ(veknor_version(), static_cast<uint32_t>(VEKNOR_PROJECT_VERSION_MAJOR * 10000 +
                                                      VEKNOR_PROJECT_VERSION_MINOR * 100 +
                                                      VEKNOR_PROJECT_VERSION_PATCH));
    EXPECT_EQ(VEKNOR_VERSION_MAJOR, VEKNOR_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(VEKNOR_VERSION_MINOR, VEKNOR_PROJECT_VERSION_MINOR);
    EXPECT_EQ(VEKNOR_VERSION_PATCH, VEKNOR_PROJECT_VERSION_PATCH);
}
