// Certificates, digests and the trust evaluation of a server's presented chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _GTlsCertificate;

namespace platform::security {

class Certificate {
 public:
  // Platform use: wraps a GIO certificate (a reference is taken).
  explicit Certificate(_GTlsCertificate* certificate);

  // The certificate's DER encoding.
  std::vector<uint8_t> copyData() const;
  _GTlsCertificate* gtlsCertificate() const { return certificate_.get(); }

 private:
  std::shared_ptr<_GTlsCertificate> certificate_;
};

// The digest of `data` as lower-case hexadecimal text.
std::string SHA1Hex(const std::vector<uint8_t>& data);    // 40 digits
std::string SHA256Hex(const std::vector<uint8_t>& data);  // 64 digits

// The chain a TLS server presented, for the host it was reached at.
class ServerTrust {
 public:
  ServerTrust(std::vector<Certificate> chain, std::string host, int port)
      : chain_(std::move(chain)), host_(std::move(host)), port_(port) {}

  // Index 0 is the server's own certificate, then its issuers as presented.
  size_t certificateCount() const { return chain_.size(); }
  const Certificate& certificateAtIndex(size_t index) const { return chain_.at(index); }
  const std::string& host() const { return host_; }

  // The system's evaluation of the presented chain for the host with `anchor` as the only
  // trusted certificate: true when the chain leads to the anchor, is valid now and names the host.
  bool evaluateWithAnchorCertificate(const Certificate& anchor) const;

  // Platform use: the chain of a GIO peer certificate (following its issuer links).
  static std::shared_ptr<ServerTrust> fromPeerCertificate(_GTlsCertificate* peer, const std::string& host, int port);

 private:
  std::vector<Certificate> chain_;
  std::string host_;
  int port_;
};

}  // namespace platform::security
