/*
 * Runs the openssl command-line server as a child process on a free loopback port. The constructor
 * picks the port, spawns the child and then tries to connect until it answers; the destructor ends
 * the child if there is one. A failed spawn throws nothing: it shows as listening_ still false.
 */
#include "OpenSslServer.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "TestHttpServer.h"
#include "platform/glib/GRef.h"

namespace testsupport {
namespace {

// The connection is only a probe, dropped on return; a refusal or a one-second timeout counts as
// not yet.
bool accepts(int port) {
  auto client = platform::glib::GRef<GSocketClient>::adopt(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), 1);
  auto connection = platform::glib::GRef<GSocketConnection>::adopt(
      g_socket_client_connect_to_host(client.get(), "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr));
  return static_cast<bool>(connection);
}

}  // namespace

OpenSslServer::OpenSslServer(const TestCertificate& certificate) {
  {
    TestHttpServer probe;  // a free port, given back at once
    port_ = probe.port();
  }
  std::string accept = "127.0.0.1:" + std::to_string(port_);
  const char* argv[] = {"openssl", "s_server",
                        "-accept", accept.c_str(),
                        "-cert",   certificate.pemPath.c_str(),
                        "-key",    certificate.keyPath.c_str(),
                        "-www",    "-quiet",
                        nullptr};
  GPid pid = 0;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &pid, nullptr)) {
    // pid_ stays 0 here, which tells the destructor that there is no child to end.
    return;
  }
  pid_ = pid;
  // The server needs a moment to listen.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // listening_ keeps the result of the last attempt, so running out of time leaves it false.
  while (!(listening_ = accepts(port_)) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

OpenSslServer::~OpenSslServer() {
  if (pid_ == 0) return;
  kill(pid_, SIGTERM);
  // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to this object; without the wait the ended child
  // would stay a zombie.
  waitpid(pid_, nullptr, 0);
  g_spawn_close_pid(pid_);
}

std::string OpenSslServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
