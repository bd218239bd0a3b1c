#include "platform/security/Certificate.h"

#include <gio/gio.h>

namespace platform::security {

Certificate::Certificate(GTlsCertificate* certificate) : certificate_(G_TLS_CERTIFICATE(g_object_ref(certificate))) {}
Certificate::~Certificate() { g_object_unref(certificate_); }
Certificate::Certificate(const Certificate& other)
    : certificate_(G_TLS_CERTIFICATE(g_object_ref(other.certificate_))) {}
Certificate& Certificate::operator=(const Certificate& other) {
  if (this != &other) {
    g_object_unref(certificate_);
    certificate_ = G_TLS_CERTIFICATE(g_object_ref(other.certificate_));
  }
  return *this;
}

std::vector<uint8_t> Certificate::copyData() const {
  GByteArray* der = nullptr;
  g_object_get(certificate_, "certificate", &der, nullptr);
  std::vector<uint8_t> bytes;
  if (der) {
    bytes.assign(der->data, der->data + der->len);
    g_byte_array_unref(der);
  }
  return bytes;
}

namespace {
std::vector<uint8_t> digest(GChecksumType type, const std::vector<uint8_t>& data) {
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, data.data(), static_cast<gssize>(data.size()));
  std::vector<uint8_t> out(static_cast<size_t>(g_checksum_type_get_length(type)));
  gsize length = out.size();
  g_checksum_get_digest(checksum, out.data(), &length);
  g_checksum_free(checksum);
  out.resize(length);
  return out;
}
}  // namespace

std::vector<uint8_t> SHA1(const std::vector<uint8_t>& data) { return digest(G_CHECKSUM_SHA1, data); }
std::vector<uint8_t> SHA256(const std::vector<uint8_t>& data) { return digest(G_CHECKSUM_SHA256, data); }

bool ServerTrust::evaluateWithAnchorCertificate(const Certificate& anchor) const {
  if (chain_.empty()) return false;
  // The anchor is always given: verifying without one would check nothing.
  GSocketConnectable* identity = g_network_address_new(host_.c_str(), static_cast<guint16>(port_ > 0 ? port_ : 443));
  GTlsCertificateFlags flags =
      g_tls_certificate_verify(chain_[0].gtlsCertificate(), identity, anchor.gtlsCertificate());
  g_object_unref(identity);
  return flags == 0;
}

std::shared_ptr<ServerTrust> ServerTrust::fromPeerCertificate(GTlsCertificate* peer, const std::string& host,
                                                              int port) {
  std::vector<Certificate> chain;
  for (GTlsCertificate* c = peer; c && chain.size() < 16; c = g_tls_certificate_get_issuer(c)) chain.emplace_back(c);
  return std::make_shared<ServerTrust>(std::move(chain), host, port);
}

}  // namespace platform::security
