// An HTTPS server on 127.0.0.1 for tests: a TestHttpServer that presents a certificate chain.
#pragma once

#include <string>

#include "TestCertificates.h"
#include "TestHttpServer.h"

namespace testsupport {

class TestTlsServer : public TestHttpServer {
 public:
  // Presents the certificates of the chain file exactly as listed, the first with `keyPath`'s key.
  explicit TestTlsServer(const CertificateChain& chain);
  TestTlsServer(const std::string& chainPemPath, const std::string& keyPath);

  // The certificate the server presents, linked to the rest of the file in order.
  GTlsCertificate* certificate() const { return tlsCertificate(); }
};

// A new certificate for the first certificate of the PEM text, with the key, linked to the others
// in the order of the text. GIO's own loaders keep only a chain whose members signed one another;
// this one does not judge. Throws when the text holds no certificate or the backend refuses one.
GTlsCertificate* certificateChainFromPem(const std::string& chainPem, const std::string& keyPem);

}  // namespace testsupport
