// Runs the C11 program over the client API.
#include <gtest/gtest.h>

#include "c_api.h"

TEST(CApi, EveryCallCompilesAsCAndAnswersANullHandle) { EXPECT_EQ(qelCApiRun(), 0); }
