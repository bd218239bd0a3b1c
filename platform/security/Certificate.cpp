#include "platform/security/Certificate.h"

#include <gio/gio.h>

#include "platform/glib/GRef.h"

namespace platform::security {

Certificate::Certificate(GTlsCertificate* certificate) : certificate_(glib::refShared(certificate)) {}

std::vector<uint8_t> Certificate::copyData() const {
  GByteArray* raw = nullptr;
  g_object_get(certificate_.get(), "certificate", &raw, nullptr);
  glib::GUnique<GByteArray, g_byte_array_unref> der(raw);
  if (!der) return {};
  return std::vector<uint8_t>(der->data, der->data + der->len);
}

namespace {
std::vector<uint8_t> digest(GChecksumType type, const std::vector<uint8_t>& data) {
  glib::GChecksumPtr checksum(g_checksum_new(type));
  g_checksum_update(checksum.get(), data.data(), static_cast<gssize>(data.size()));
  std::vector<uint8_t> out(static_cast<size_t>(g_checksum_type_get_length(type)));
  gsize length = out.size();
  g_checksum_get_digest(checksum.get(), out.data(), &length);
  out.resize(length);
  return out;
}
}  // namespace

std::vector<uint8_t> SHA1(const std::vector<uint8_t>& data) { return digest(G_CHECKSUM_SHA1, data); }
std::vector<uint8_t> SHA256(const std::vector<uint8_t>& data) { return digest(G_CHECKSUM_SHA256, data); }

bool ServerTrust::evaluateWithAnchorCertificate(const Certificate& anchor) const {
  if (chain_.empty()) return false;
  // The anchor is always given: verifying without one would check nothing.
  auto identity = glib::GRef<GSocketConnectable>::adopt(
      g_network_address_new(host_.c_str(), static_cast<guint16>(port_ > 0 ? port_ : 443)));
  GTlsCertificateFlags flags =
      g_tls_certificate_verify(chain_[0].gtlsCertificate(), identity.get(), anchor.gtlsCertificate());
  return flags == 0;
}

std::shared_ptr<ServerTrust> ServerTrust::fromPeerCertificate(GTlsCertificate* peer, const std::string& host,
                                                              int port) {
  std::vector<Certificate> chain;
  for (GTlsCertificate* c = peer; c && chain.size() < 16; c = g_tls_certificate_get_issuer(c)) chain.emplace_back(c);
  return std::make_shared<ServerTrust>(std::move(chain), host, port);
}

}  // namespace platform::security
