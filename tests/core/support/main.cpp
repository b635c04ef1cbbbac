#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Commands may write into the user's configuration (the autostart entry): never the real one.
    vessly::test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    vessly::test::install_log_capture();
    return RUN_ALL_TESTS();
}
