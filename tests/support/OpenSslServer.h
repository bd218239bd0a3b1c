// `openssl s_server` on 127.0.0.1 for tests that need what SoupServer does not do (it resumes TLS
// sessions): started by the constructor, ended by the destructor, so that a test that stops at a
// failed assertion leaves no server behind.
#pragma once

#include <string>

#include "TestCertificates.h"

namespace testsupport {

class OpenSslServer {
 public:
  // Serves `-www` (a page that describes the session) with the certificate and its key.
  explicit OpenSslServer(const TestCertificate& certificate);
  ~OpenSslServer();
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  // Whether the server was started and accepts connections.
  bool listening() const { return listening_; }
  // https://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;

 private:
  int pid_ = 0;
  int port_ = 0;
  bool listening_ = false;
};

}  // namespace testsupport
