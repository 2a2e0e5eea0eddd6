#include <gtest/gtest.h>

#include "tests/support/test_main_thread.h"

int main(int argc, char** argv) {
  // The thread that runs the tests is the program's main thread.
  mervane::test::TestMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
