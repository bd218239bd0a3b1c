/*
 * Turns PEM text into a linked GTlsCertificate chain and passes it to TestHttpServer, which serves
 * HTTPS with it. The text is cut into certificate blocks, and the certificates are built from the
 * last to the first, because each needs its issuer at construction.
 */
#include "TestTlsServer.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/glib/GRef.h"

namespace testsupport {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> pemCertificates(const std::string& pem) {
  static const std::string begin = "-----BEGIN CERTIFICATE-----";
  static const std::string end = "-----END CERTIFICATE-----";
  std::vector<std::string> blocks;
  // Text outside the markers is skipped, and a begin marker without an end marker stops the scan.
  for (auto from = pem.find(begin); from != std::string::npos; from = pem.find(begin, from)) {
    auto to = pem.find(end, from);
    if (to == std::string::npos) break;
    to += end.size();
    blocks.push_back(pem.substr(from, to - from) + "\n");
    from = to;
  }
  return blocks;
}

}  // namespace

GTlsCertificate* certificateChainFromPem(const std::string& chainPem, const std::string& keyPem) {
  auto blocks = pemCertificates(chainPem);
  if (blocks.empty()) throw std::runtime_error("no certificate in the chain");
  GType type = g_tls_backend_get_certificate_type(g_tls_backend_get_default());
  platform::glib::GRef<GTlsCertificate> next;  // the certificate after this one in the text
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    // For blocks A, B, C the loop makes C without an issuer, B with C, then A with B and the
    // private key.
    bool leaf = block + 1 == blocks.rend();
    platform::glib::GErrorPtr error;
    auto certificate = platform::glib::GRef<GTlsCertificate>::adopt(static_cast<GTlsCertificate*>(
        g_initable_new(type, nullptr, error.out(), "certificate-pem", block->c_str(), "issuer", next.get(),
                       "private-key-pem", leaf ? keyPem.c_str() : nullptr, nullptr)));
    if (!certificate) throw std::runtime_error("the TLS backend refuses a certificate: " + error.message());
    next = std::move(certificate);
  }
  // The caller receives one reference, which the TestHttpServer constructor takes over.
  return next.release();
}

TestTlsServer::TestTlsServer(const CertificateChain& chain) : TestTlsServer(chain.pemPath, chain.keyPath) {}

TestTlsServer::TestTlsServer(const std::string& chainPemPath, const std::string& keyPath)
    : TestHttpServer(certificateChainFromPem(readFile(chainPemPath), readFile(keyPath))) {}

}  // namespace testsupport
