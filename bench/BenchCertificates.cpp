// Prints the test suite's server certificates for the benchmark runner's HTTPS server, as one
// JSON object: the chain the server presents (leaf and intermediate, PEM), the leaf's key, the
// root, and the leaf's SHA-1 and SHA-256 fingerprints (lower-case hex). The certificates are made
// afresh by each run, so the runner writes them to a folder of its own.
#include <cstdio>
#include <string>

#include "tests/support/TestCertificates.h"

namespace {

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main() {
  const auto& certificates = testsupport::TestCertificates::get();
  std::string chain;
  for (const auto* certificate : certificates.serverChain.certificates) chain += certificate->pem;
  printf("{\"chain\": %s, \"key\": %s, \"root\": %s, \"sha1\": %s, \"sha256\": %s}\n", jsonText(chain).c_str(),
         jsonText(certificates.server.keyPem).c_str(), jsonText(certificates.rootCa.pem).c_str(),
         jsonText(certificates.server.sha1).c_str(), jsonText(certificates.server.sha256).c_str());
  return 0;
}
