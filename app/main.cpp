/*
 * Registers the classes before starting the runner, which receives a factory for the delegate.
 */
#include "app/AppDelegate.h"
#include "app/Registration.h"
#include "platform/runner/ApplicationMain.h"

int main(int argc, char** argv) {
  app::registerClasses();
  return platform::runner::ApplicationMain(argc, argv, [] { return std::make_shared<app::AppDelegate>(); });
}
