// Certificates for TLS tests, made with the openssl tool in a temporary folder, once per process.
//
//   rootCa ── intermediateCa ─┬─ server       127.0.0.1, localhost
//                             └─ otherHost    other.example only
//   selfSigned                                127.0.0.1, localhost, signed by its own key
//   unrelatedCa ── unrelatedServer            127.0.0.1, localhost
//
// Keys are EC P-256; every certificate is valid from yesterday for a year.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct TestCertificate {
  std::string name;     // file stem in the folder, e.g. "server"
  std::string pemPath;  // the certificate alone, PEM
  std::string keyPath;  // its private key, PEM (PKCS#8)
  std::string pem;      // the text of pemPath
  std::string keyPem;   // the text of keyPath
  std::vector<std::uint8_t> der;
  std::string sha1;    // lower-case hex of SHA-1(der)
  std::string sha256;  // lower-case hex of SHA-256(der)
};

// A PEM file with several certificates, the leaf first, as a server presents them.
struct CertificateChain {
  std::string pemPath;
  std::string keyPath;                               // the leaf's key
  std::vector<const TestCertificate*> certificates;  // in file order
  const TestCertificate& leaf() const { return *certificates.front(); }
};

class TestCertificates {
 public:
  // Made on first use; the folder is removed when the process exits normally (and folders left
  // by processes that are gone are removed by later runs).
  static const TestCertificates& get();

  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates();

  std::filesystem::path dir;

  TestCertificate rootCa;
  TestCertificate intermediateCa;   // CA, signed by rootCa
  TestCertificate server;           // signed by intermediateCa for 127.0.0.1 and localhost
  TestCertificate selfSigned;       // 127.0.0.1 and localhost, signed by its own key
  TestCertificate unrelatedCa;      // a second root
  TestCertificate unrelatedServer;  // signed by unrelatedCa for 127.0.0.1 and localhost
  TestCertificate otherHost;        // signed by intermediateCa for other.example only

  CertificateChain serverChain;      // server + intermediateCa: the normal chain
  CertificateChain serverFullChain;  // server + intermediateCa + rootCa
  CertificateChain serverAlone;      // server without its intermediate
  CertificateChain selfSignedAlone;  // selfSigned
  // selfSigned followed by unrelatedCa, which did not sign it: carrying a CA proves nothing.
  CertificateChain selfSignedWithUnrelated;
  CertificateChain unrelatedChain;  // unrelatedServer + unrelatedCa
  CertificateChain otherHostChain;  // otherHost + intermediateCa

 private:
  TestCertificates();
};

// Lower-case hex digests, as used for the fingerprints above.
std::string sha1Hex(const std::vector<std::uint8_t>& bytes);
std::string sha256Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
