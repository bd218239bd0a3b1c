// A server on 127.0.0.1, on threads of its own, that answers every request with the same raw bytes
// and closes; over TLS with the given chain. It serves while the test's main thread waits without
// serving any main context, and it can send what no well-behaved server sends (a body cut short).
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "TestCertificates.h"
#include "platform/glib/GRef.h"

namespace testsupport {

class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply, const CertificateChain* chain = nullptr);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // Wait, without serving any main context, until `count` connections have been accepted or
  // `count` requests have been read.
  bool waitForConnections(int count, double seconds) { return waitFor(connections_, count, seconds); }
  bool waitForRequests(int count, double seconds) { return waitFor(requests_, count, seconds); }

 private:
  void listen();
  static gboolean onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer data);
  static gboolean onRun(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data);
  void serve(GSocketConnection* connection);
  void count(int& counter);
  bool waitFor(const int& counter, int count, double seconds);

  std::string reply_;
  platform::glib::GRef<GTlsCertificate> certificate_;
  platform::glib::GUnique<GMainContext, g_main_context_unref> context_{g_main_context_new()};
  platform::glib::GRef<GSocketService> service_;  // started and stopped on the server thread
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Ends the handlers' reads and writes when the server stops (a client may hold its connection
  // open and send nothing).
  platform::glib::GRef<GCancellable> cancellable_ = platform::glib::GRef<GCancellable>::adopt(g_cancellable_new());
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connections_ = 0;
  int requests_ = 0;
  // Connections handed to the worker threads whose handler has not yet returned; the server is
  // not destroyed before it is 0.
  int handlers_ = 0;
};

}  // namespace testsupport
