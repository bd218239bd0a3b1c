#pragma once

namespace app {
// Makes the program's classes known to the shell: the web-view engine, the services and the
// user-agent utility.
void registerClasses();
}  // namespace app
