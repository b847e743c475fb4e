// The test programs start as the application's own programs do: a write to a pipe whose reader has gone
// fails with EPIPE instead of ending the process.
#include "support/process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    support::ignore_broken_pipes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
