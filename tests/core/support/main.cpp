#include <gtest/gtest.h>

#include "support/test_support.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vessly::test::install_log_capture();
    return RUN_ALL_TESTS();
}
