/*
 * Wraps GIO certificates, digests bytes and checks a server's certificate against one given
 * anchor. fromPeerCertificate gathers the chain and the host, which evaluateWithAnchorCertificate
 * later verifies.
 */
#include "platform/security/Certificate.h"

#include <gio/gio.h>

#include "platform/glib/GRef.h"

namespace platform::security {

Certificate::Certificate(GTlsCertificate* certificate) : certificate_(glib::refShared(certificate)) {}

// The property getter hands over a reference, released by `der`; a certificate without DER data
// gives an empty vector.
std::vector<uint8_t> Certificate::copyData() const {
  GByteArray* raw = nullptr;
  g_object_get(certificate_.get(), "certificate", &raw, nullptr);
  glib::GUnique<GByteArray, g_byte_array_unref> der(raw);
  if (!der) return {};
  return std::vector<uint8_t>(der->data, der->data + der->len);
}

namespace {
std::string hexDigest(GChecksumType type, const std::vector<uint8_t>& data) {
  return glib::takeString(g_compute_checksum_for_data(type, data.data(), data.size()));
}
}  // namespace

std::string SHA1Hex(const std::vector<uint8_t>& data) { return hexDigest(G_CHECKSUM_SHA1, data); }
std::string SHA256Hex(const std::vector<uint8_t>& data) { return hexDigest(G_CHECKSUM_SHA256, data); }

// A port of zero or less counts as 443 in the identity.
bool ServerTrust::evaluateWithAnchorCertificate(const Certificate& anchor) const {
  if (chain_.empty()) return false;
  // The anchor is always given: verifying without one would check nothing.
  auto identity = glib::GRef<GSocketConnectable>::adopt(
      g_network_address_new(host_.c_str(), static_cast<guint16>(port_ > 0 ? port_ : 443)));
  // Each problem found, such as a wrong host or an expired date, sets a bit, so only zero passes.
  GTlsCertificateFlags flags =
      g_tls_certificate_verify(chain_[0].gtlsCertificate(), identity.get(), anchor.gtlsCertificate());
  return flags == 0;
}

std::shared_ptr<ServerTrust> ServerTrust::fromPeerCertificate(GTlsCertificate* peer, const std::string& host,
                                                              int port) {
  std::vector<Certificate> chain;
  // The limit of 16 ends the walk even if issuer links form a loop. A null peer gives an empty
  // chain, which evaluation refuses.
  for (GTlsCertificate* c = peer; c && chain.size() < 16; c = g_tls_certificate_get_issuer(c)) chain.emplace_back(c);
  return std::make_shared<ServerTrust>(std::move(chain), host, port);
}

}  // namespace platform::security
