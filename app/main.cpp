#include "app/AppDelegate.h"
#include "app/Registration.h"
#include "platform/ui/ApplicationMain.h"

int main(int argc, char** argv) {
  app::registerClasses();
  return platform::ui::ApplicationMain(argc, argv, [] { return std::make_shared<app::AppDelegate>(); });
}
