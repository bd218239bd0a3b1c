// Main of the tests that need a display: GTK on the main thread, then the tests.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  platform::foundation::installLogWriter();
  platform::foundation::markMainThread();
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "These tests need a display (run them through tests/support/with-display.sh)\n");
    return 1;
  }
  int result = RUN_ALL_TESTS();
  // Web views and windows stay to the end of the process; leave without tearing them down.
  fflush(stdout);
  fflush(stderr);
  _exit(result);
}
