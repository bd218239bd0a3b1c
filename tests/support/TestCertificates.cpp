/*
 * Builds certificate authorities, server certificates and PEM chains by running the openssl tool
 * in a temporary folder. TestCertificates::get() triggers the work once: the constructor clears
 * folders of dead processes, makes its own, and has a Maker create the certificates in signing
 * order and then the chains from them. Each certificate is a request followed by a signing step,
 * whose output is read back for the text, DER and digests. A failing step throws.
 */
#include "TestCertificates.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/glib/GRef.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The constructor names its folder with this prefix and removeAbandonedFolders searches for it;
// the process id and a hyphen must follow.
constexpr const char* kFolderPrefix = "vindara-certs-";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string digestHex(GChecksumType type, const std::vector<std::uint8_t>& bytes) {
  return platform::glib::takeString(g_compute_checksum_for_data(type, bytes.data(), bytes.size()));
}

// The DER of the first certificate in a PEM text.
std::vector<std::uint8_t> derOfPem(const std::string& pem) {
  static const std::string begin = "-----BEGIN CERTIFICATE-----";
  static const std::string end = "-----END CERTIFICATE-----";
  auto from = pem.find(begin);
  auto to = pem.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) {
    throw std::runtime_error("no certificate in PEM text");
  }
  // Steps over the 27 characters of the BEGIN marker: in a text that starts with it, from goes
  // from 0 to 27.
  from += begin.size();
  std::string base64;
  for (auto i = from; i < to; ++i) {
    if (!g_ascii_isspace(pem[i])) base64 += pem[i];
  }
  gsize length = 0;
  platform::glib::GUnique<guchar, g_free> raw(g_base64_decode(base64.c_str(), &length));
  return std::vector<std::uint8_t>(raw.get(), raw.get() + length);
}

// openssl's GeneralizedTime form for `ca -startdate/-enddate`.
std::string asn1Time(GDateTime* time) { return platform::glib::takeString(g_date_time_format(time, "%Y%m%d%H%M%SZ")); }

// Runs openssl with dir as its working directory, so that relative names such as openssl.cnf and
// index.txt resolve there. Blocks until it exits, and throws with the command and its error output
// if it cannot be started or fails.
void runOpenssl(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change once argv is filled.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  platform::glib::GErrorPtr error;
  gboolean spawned = g_spawn_sync(dir.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                  &status, error.out());
  // Takes ownership before anything below can throw.
  platform::glib::GCharPtr ownedOut(out), ownedErr(err);
  std::string message = spawned ? std::string(err ? err : "") : error.message();
  if (!spawned || !g_spawn_check_wait_status(status, nullptr)) {
    std::string command;
    for (const auto& a : args) command += a + " ";
    throw std::runtime_error("openssl failed: " + command + "\n" + message);
  }
}

// Folders of earlier test processes that are gone (processes that leave with _exit skip the
// clean-up at exit).
void removeAbandonedFolders() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    // The name vindara-certs-4242-AbC123 leaves 4242-AbC123 here and 4242 after the cut at the
    // hyphen; the folder stays while /proc/4242 exists. A name without a plain number in that
    // place is left alone.
    std::string pid = name.substr(std::string(kFolderPrefix).size());
    pid = pid.substr(0, pid.find('-'));
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::exists("/proc/" + pid, ec)) continue;
    fs::remove_all(entry.path(), ec);
  }
}

// The sections from root on are sets of extensions that Maker::make selects by name;
// copy_extensions = none keeps out those of the request. unique_subject = no is needed because all
// certificates share one index.txt and several have the common name 127.0.0.1. pathlen:0 lets the
// intermediate sign servers but no further CA.
const char* kConfig = R"([ca]
default_ca = test_ca

[test_ca]
database = index.txt
new_certs_dir = signed
rand_serial = yes
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none

[any_name]
organizationName = optional
commonName = supplied

[req]
distinguished_name = req_name

[req_name]

[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = IP:127.0.0.1,DNS:localhost

[self_signed]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = IP:127.0.0.1,DNS:localhost

[other_host]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:other.example
)";

class Maker {
 public:
  // Lays out what the openssl ca command expects before its first run: the configuration, an empty
  // database and the folder for issued certificates.
  explicit Maker(const fs::path& dir) : dir_(dir) {
    writeFile(dir_ / "openssl.cnf", kConfig);
    writeFile(dir_ / "index.txt", "");
    fs::create_directories(dir_ / "signed");
    platform::glib::GDateTimePtr now(g_date_time_new_now_utc());
    platform::glib::GDateTimePtr start(g_date_time_add_days(now.get(), -1));
    platform::glib::GDateTimePtr end(g_date_time_add_years(now.get(), 1));
    start_ = asn1Time(start.get());
    end_ = asn1Time(end.get());
  }

  // A new key and a certificate for it with the extensions of `section`; self-signed when
  // `signer` is null.
  TestCertificate make(const std::string& name, const std::string& commonName, const std::string& section,
                       const TestCertificate* signer) {
    TestCertificate cert;
    cert.name = name;
    cert.pemPath = (dir_ / (name + ".pem")).string();
    cert.keyPath = (dir_ / (name + ".key")).string();
    std::string csr = (dir_ / (name + ".csr")).string();
    // -nodes leaves the key without a passphrase, so openssl does not stop to ask for one.
    runOpenssl(dir_, {"req", "-config", "openssl.cnf", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", cert.keyPath, "-subj", "/O=Vindara Tests/CN=" + commonName, "-out", csr});
    // The ca command accepts explicit start and end dates. -batch suppresses its questions, and
    // -notext keeps the readable dump out of the PEM file.
    std::vector<std::string> sign = {"ca",   "-batch",     "-config",     "openssl.cnf", "-in",  csr,
                                     "-out", cert.pemPath, "-notext",     "-startdate",  start_, "-enddate",
                                     end_,   "-extfile",   "openssl.cnf", "-extensions", section};
    if (signer) {
      sign.insert(sign.end(), {"-cert", signer->pemPath, "-keyfile", signer->keyPath});
    } else {
      sign.insert(sign.end(), {"-selfsign", "-keyfile", cert.keyPath});
    }
    runOpenssl(dir_, sign);
    cert.pem = readFile(cert.pemPath);
    cert.keyPem = readFile(cert.keyPath);
    cert.der = derOfPem(cert.pem);
    cert.sha1 = sha1Hex(cert.der);
    cert.sha256 = sha256Hex(cert.der);
    return cert;
  }

  // Joins the PEM texts in the order given and takes the key of the first, so the list must not be
  // empty and must begin with the leaf. The result keeps the pointers, so the certificates must
  // outlive it. A name already given to make would overwrite that certificate's file.
  CertificateChain chain(const std::string& name, std::vector<const TestCertificate*> certificates) {
    CertificateChain chain;
    chain.pemPath = (dir_ / (name + ".pem")).string();
    chain.keyPath = certificates.front()->keyPath;
    std::string text;
    for (const auto* c : certificates) text += c->pem;
    writeFile(chain.pemPath, text);
    chain.certificates = std::move(certificates);
    return chain;
  }

 private:
  fs::path dir_;
  std::string start_;
  std::string end_;
};

}  // namespace

std::string sha1Hex(const std::vector<std::uint8_t>& bytes) { return digestHex(G_CHECKSUM_SHA1, bytes); }
std::string sha256Hex(const std::vector<std::uint8_t>& bytes) { return digestHex(G_CHECKSUM_SHA256, bytes); }

// Construction happens once even if several threads call at the same time; if it throws, the next
// call tries again.
const TestCertificates& TestCertificates::get() {
  static TestCertificates certificates;
  return certificates;
}

TestCertificates::TestCertificates() {
  removeAbandonedFolders();
  // For process 4242 this is vindara-certs-4242-XXXXXX, and g_dir_make_tmp replaces the six X
  // characters to make the name unique.
  std::string pattern = std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  platform::glib::GErrorPtr error;
  platform::glib::GCharPtr made(g_dir_make_tmp(pattern.c_str(), error.out()));
  if (!made) throw std::runtime_error("cannot make a temporary folder: " + error.message());
  dir = made.get();
  try {
    Maker maker(dir);
    // A signer must be complete before it is used, as make reads its file paths: each CA comes
    // before what it signs.
    rootCa = maker.make("root-ca", "Test Root CA", "root", nullptr);
    intermediateCa = maker.make("intermediate-ca", "Test Intermediate CA", "intermediate", &rootCa);
    server = maker.make("server", "127.0.0.1", "server", &intermediateCa);
    selfSigned = maker.make("self-signed", "127.0.0.1", "self_signed", nullptr);
    unrelatedCa = maker.make("unrelated-ca", "Unrelated Root CA", "root", nullptr);
    unrelatedServer = maker.make("unrelated-server", "127.0.0.1", "server", &unrelatedCa);
    otherHost = maker.make("other-host", "other.example", "other_host", &intermediateCa);

    // The chains point at the members above, which stay in place because the class cannot be
    // copied.
    serverChain = maker.chain("chain-server", {&server, &intermediateCa});
    serverFullChain = maker.chain("chain-server-full", {&server, &intermediateCa, &rootCa});
    serverAlone = maker.chain("chain-server-alone", {&server});
    selfSignedAlone = maker.chain("chain-self-signed", {&selfSigned});
    selfSignedWithUnrelated = maker.chain("chain-self-signed-unrelated", {&selfSigned, &unrelatedCa});
    unrelatedChain = maker.chain("chain-unrelated", {&unrelatedServer, &unrelatedCa});
    otherHostChain = maker.chain("chain-other-host", {&otherHost, &intermediateCa});
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here; ec
    // keeps a failed removal from replacing the original exception.
    std::error_code ec;
    fs::remove_all(dir, ec);
    throw;
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace testsupport
