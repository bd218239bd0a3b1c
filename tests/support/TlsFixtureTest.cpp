// The test servers and certificates, exercised with a real libsoup client in the same process.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

#include "MainLoop.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TestTlsServer.h"
#include "platform/glib/GRef.h"

namespace testsupport {
namespace {

using Bytes = std::vector<std::uint8_t>;

namespace glib = platform::glib;

template <typename T>
using Ref = glib::GUnique<T, g_object_unref>;

const TestCertificates& certs() { return TestCertificates::get(); }

// Copies out the DER bytes, so that certificates loaded separately can be compared by content
// instead of by pointer. The property hands over a reference to the array, which owned releases.
Bytes derOf(GTlsCertificate* certificate) {
  GByteArray* array = nullptr;
  g_object_get(certificate, "certificate", &array, nullptr);
  glib::GUnique<GByteArray, g_byte_array_unref> owned(array);
  return Bytes(array->data, array->data + array->len);
}

// Follows the issuer links from the leaf upwards. The getter lends its pointer, so nothing is
// released here.
std::vector<Bytes> chainOf(GTlsCertificate* certificate) {
  std::vector<Bytes> chain;
  for (auto* c = certificate; c; c = g_tls_certificate_get_issuer(c)) chain.push_back(derOf(c));
  return chain;
}

std::vector<Bytes> dersOf(const CertificateChain& chain) {
  std::vector<Bytes> ders;
  for (const auto* c : chain.certificates) ders.push_back(c->der);
  return ders;
}

Ref<GTlsCertificate> load(const TestCertificate& certificate) {
  glib::GErrorPtr error;
  Ref<GTlsCertificate> loaded(g_tls_certificate_new_from_file(certificate.pemPath.c_str(), error.out()));
  // A failed load is recorded as a test failure and gives a null result.
  EXPECT_TRUE(loaded) << error.message("");
  return loaded;
}

// Verifies the peer outside any connection, with the anchor as the one trusted certificate. The
// result is zero when all is well, otherwise the flags of what failed. Intermediates come from the
// peer's own issuer links, so a leaf received alone cannot reach a root two steps up.
GTlsCertificateFlags verify(GTlsCertificate* peer, const std::string& host, const TestCertificate& anchor) {
  auto trusted = load(anchor);
  // The identity needs a port to be built; the certificate's names are matched against the host.
  Ref<GSocketConnectable> identity(g_network_address_new(host.c_str(), 443));
  return g_tls_certificate_verify(peer, identity.get(), trusted.get());
}

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  SoupMessageFlags flags = SoupMessageFlags(0);
  bool acceptAnyCertificate = true;

  // Left implicit so that a plain URL string can be passed to send or Exchange::start as a default
  // GET.
  Request(std::string url) : url(std::move(url)) {}
};

// One request from a client session and what came of it.
struct Exchange {
  int acceptCertificateCalls = 0;
  GTlsCertificateFlags offeredErrors = GTlsCertificateFlags(0);  // as given to accept-certificate
  // Holds its own reference, so the certificate can be examined after the connection is gone.
  Ref<GTlsCertificate> peer;
  unsigned status = 0;
  std::string body;
  HeaderList responseHeaders;
  GQuark errorDomain = 0;
  int errorCode = 0;
  std::string errorMessage;
  bool done = false;
  double seconds = 0;

  // An exchange still under way is cancelled: its callback must not outlive it.
  ~Exchange() {
    if (done) return;
    // Cancelling does not call the callback on the spot: finished runs from the main loop, which
    // is why the loop is served again until done is set.
    g_cancellable_cancel(cancellable_.get());
    runUntil([&] { return done; }, 30);
  }

  // Tells of transport, TLS and cancellation errors only. A 404 is an answer, so it leaves this
  // false and shows in status.
  bool failed() const { return errorDomain != 0; }
  std::vector<std::string> header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : responseHeaders) {
      // Header names are compared without regard to case, and a repeated header gives its values
      // in arrival order.
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) values.push_back(v);
    }
    return values;
  }

  // Sends the request; the main loop must be served for it to progress.
  static std::unique_ptr<Exchange> start(SoupSession* session, const Request& request) {
    // The signal handler and the async callback both keep the raw address of this object, so it
    // lives on the heap and is never copied or moved.
    std::unique_ptr<Exchange> exchange(new Exchange);
    exchange->acceptAny_ = request.acceptAnyCertificate;
    exchange->msg_.reset(soup_message_new(request.method.c_str(), request.url.c_str()));
    SoupMessage* msg = exchange->msg_.get();
    soup_message_set_flags(msg, request.flags);
    for (const auto& [name, value] : request.headers) {
      soup_message_headers_append(soup_message_get_request_headers(msg), name.c_str(), value.c_str());
    }
    // An empty string is still a body and is sent with its content type; only an unset optional
    // leaves the body out.
    if (request.body) {
      // g_bytes_new copies the data, so the Request may be gone before the body is sent.
      glib::GBytesPtr body(g_bytes_new(request.body->data(), request.body->size()));
      soup_message_set_request_body_from_bytes(msg, "application/octet-stream", body.get());
    }
    // Connected before sending, since the signal is emitted during the handshake.
    g_signal_connect(msg, "accept-certificate", G_CALLBACK(&Exchange::acceptCertificate), exchange.get());
    // The clock starts before the connection is made, so seconds includes connecting and the
    // handshake.
    exchange->began_ = std::chrono::steady_clock::now();
    soup_session_send_and_read_async(session, msg, G_PRIORITY_DEFAULT, exchange->cancellable_.get(),
                                     &Exchange::finished, exchange.get());
    return exchange;
  }

  // Serves the main loop until the exchange is over (a failed test after `seconds`).
  void wait(double seconds = 5) {
    if (!runUntil([&] { return done; }, seconds)) {
      ADD_FAILURE() << "no answer within " << seconds << " s";
      // After the failure is recorded, the request is cancelled and seen through to its callback,
      // so the fields a test reads next are settled and hold the cancellation error.
      g_cancellable_cancel(cancellable_.get());
      runUntil([&] { return done; }, 30);
    }
  }

 private:
  Exchange() = default;

  // libsoup emits this signal when the certificate did not pass verification, so a trusted
  // certificate leaves the count at zero. The return value decides whether the handshake goes on.
  static gboolean acceptCertificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    self->acceptCertificateCalls++;
    self->offeredErrors = errors;
    return self->acceptAny_;
  }

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Exchange*>(data);
    self->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->began_).count();
    glib::GErrorPtr error;
    // No bytes means the exchange failed and error is set; an empty body still gives a GBytes of
    // size zero.
    glib::GBytesPtr bytes(soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
    if (bytes) {
      gsize size = 0;
      const char* body = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
      // The data pointer may be null for an empty body, so an empty literal stands in with size 0.
      self->body.assign(body ? body : "", size);
    } else {
      self->errorDomain = error->domain;
      self->errorCode = error->code;
      self->errorMessage = error->message;
    }
    SoupMessage* msg = self->msg_.get();
    // The getter lends the certificate, so a reference is added for peer to own. Plain HTTP has
    // none, and peer stays null.
    if (auto* peer = soup_message_get_tls_peer_certificate(msg))
      self->peer.reset(G_TLS_CERTIFICATE(g_object_ref(peer)));
    // Read after failures too: without a response the status is 0 and the header list is empty.
    self->status = soup_message_get_status(msg);
    SoupMessageHeadersIter iter;
    const char *name, *value;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(msg));
    while (soup_message_headers_iter_next(&iter, &name, &value)) self->responseHeaders.emplace_back(name, value);
    // Set last, because wait and the destructor take it to mean that the results are complete and
    // the callback will not touch the object again.
    self->done = true;
  }

  Ref<SoupMessage> msg_;
  Ref<GCancellable> cancellable_{g_cancellable_new()};
  bool acceptAny_ = true;
  std::chrono::steady_clock::time_point began_;
};

// Returns an exchange that is over, so a temporary session in the same statement lives long
// enough.
std::unique_ptr<Exchange> send(SoupSession* session, const Request& request, double seconds = 5) {
  auto exchange = Exchange::start(session, request);
  exchange->wait(seconds);
  return exchange;
}

// Straight to 127.0.0.1, whatever proxy the environment names.
Ref<SoupSession> newSession(GTlsDatabase* database = nullptr, unsigned timeoutSeconds = 0) {
  // A timeout of 0 sets no limit in the session, which leaves the limit of Exchange::wait as the
  // only one.
  auto* session = soup_session_new_with_options("proxy-resolver", nullptr, "timeout", timeoutSeconds, nullptr);
  if (database) soup_session_set_tls_database(session, database);
  return Ref<SoupSession>(session);
}

// Has the openssl tool compute the fingerprint, so that the recorded value is checked against an
// independent result. The single quotes keep a path with spaces as one argument, as GLib splits
// the command by shell quoting rules.
std::string opensslFingerprint(const std::string& pemPath, const std::string& digest) {
  std::string command = "openssl x509 -noout -fingerprint -" + digest + " -in '" + pemPath + "'";
  gchar* out = nullptr;
  gint status = 0;
  EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr));
  std::string text = glib::takeString(out);
  // "sha256 Fingerprint=AB:CD:..."
  std::string hex;
  // The search starts after the equals sign because the label itself contains hex letters, such as
  // the a in "sha256". "AB:CD" becomes "abcd", the form the records use.
  for (char c : text.substr(text.find('=') + 1)) {
    if (g_ascii_isxdigit(c)) hex += g_ascii_tolower(c);
  }
  return hex;
}

// --- The certificates -------------------------------------------------------------------------

TEST(TestCertificates, EachCertificateHasItsNamesDatesAndFingerprints) {
  const auto& c = certs();
  struct Case {
    const TestCertificate& certificate;
    std::vector<std::string> dnsNames;
    bool loopbackIp;
  };
  const Case cases[] = {
      {c.rootCa, {}, false},
      {c.intermediateCa, {}, false},
      {c.server, {"localhost"}, true},
      {c.selfSigned, {"localhost"}, true},
      {c.unrelatedCa, {}, false},
      {c.unrelatedServer, {"localhost"}, true},
      {c.otherHost, {"other.example"}, false},
  };
  // One reading of the clock serves all the cases.
  glib::GDateTimePtr now(g_date_time_new_now_utc());
  std::set<std::string> fingerprints;
  for (const auto& k : cases) {
    const auto& cert = k.certificate;
    SCOPED_TRACE(cert.name);
    auto loaded = load(cert);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(derOf(loaded.get()), cert.der);
    EXPECT_EQ(cert.sha1, opensslFingerprint(cert.pemPath, "sha1"));
    EXPECT_EQ(cert.sha256, opensslFingerprint(cert.pemPath, "sha256"));
    // Two hex digits stand for each byte: 20 bytes of SHA-1 give 40, and 32 bytes of SHA-256 give
    // 64.
    EXPECT_EQ(cert.sha1.size(), 40u);
    EXPECT_EQ(cert.sha256.size(), 64u);
    fingerprints.insert(cert.sha256);

    glib::GDateTimePtr notBefore(g_tls_certificate_get_not_valid_before(loaded.get()));
    glib::GDateTimePtr notAfter(g_tls_certificate_get_not_valid_after(loaded.get()));
    double hoursBefore = g_date_time_difference(now.get(), notBefore.get()) / double(G_TIME_SPAN_HOUR);
    double daysAfter = g_date_time_difference(notAfter.get(), now.get()) / double(G_TIME_SPAN_DAY);
    // 0.1 hour is six minutes, so validity must have begun a day ago almost to the minute, which a
    // certificate kept from an earlier day would miss. The end may be off by 1.1 days.
    EXPECT_NEAR(hoursBefore, 24, 0.1);
    EXPECT_NEAR(daysAfter, 365, 1.1);

    std::vector<std::string> dnsNames;
    // The getter returns null for a certificate without DNS names, as with the CAs here, and the
    // list then stays empty.
    if (glib::GUnique<GPtrArray, g_ptr_array_unref> owned{g_tls_certificate_get_dns_names(loaded.get())}) {
      GPtrArray* names = owned.get();
      for (guint i = 0; i < names->len; i++) {
        auto* name = static_cast<GBytes*>(g_ptr_array_index(names, i));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(name, &size));
        // The name is raw bytes without a terminating null, so its size must be passed.
        dnsNames.emplace_back(data, size);
      }
    }
    EXPECT_EQ(dnsNames, k.dnsNames);
    std::vector<std::string> ips;
    if (glib::GUnique<GPtrArray, g_ptr_array_unref> owned{g_tls_certificate_get_ip_addresses(loaded.get())}) {
      GPtrArray* addresses = owned.get();
      for (guint i = 0; i < addresses->len; i++) {
        ips.push_back(
            glib::takeString(g_inet_address_to_string(static_cast<GInetAddress*>(g_ptr_array_index(addresses, i)))));
      }
    }
    EXPECT_EQ(ips, k.loopbackIp ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{});
  }
  // A set drops duplicates, so equal sizes prove that no two of the certificates are the same.
  EXPECT_EQ(fingerprints.size(), std::size(cases));
}

// --- The TLS server with a client -----------------------------------------------------------

constexpr auto kValid = GTlsCertificateFlags(0);

// Each case fetches one page with a client that accepts any certificate, then verifies the
// certificate it received against several anchors and hosts without connecting again.
TEST(TestTlsServer, PresentsEachChainAsListedAndVerifiesOnlyAgainstItsOwnCas) {
  const auto& c = certs();
  struct Check {
    const TestCertificate& anchor;
    std::string host;
    GTlsCertificateFlags expected;
  };
  struct Case {
    const char* name;
    const CertificateChain& chain;
    std::vector<Check> checks;
    // The peer chain as the client builds it, when it differs from what the server sends.
    std::vector<const TestCertificate*> clientChain = {};
  };
  // An anchor verifies a chain when the issuer links lead to it or when it signed the last
  // certificate received. The leaf sent alone therefore passes with the intermediate and fails
  // with the root, since nothing received joins the two.
  const Case cases[] = {
      {"normal chain",
       c.serverChain,
       {{c.intermediateCa, "127.0.0.1", kValid},
        {c.rootCa, "127.0.0.1", kValid},
        {c.rootCa, "localhost", kValid},
        {c.unrelatedCa, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA}}},
      {"chain with its root",
       c.serverFullChain,
       {{c.rootCa, "127.0.0.1", kValid}, {c.unrelatedCa, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA}}},
      {"leaf without its intermediate",
       c.serverAlone,
       {{c.intermediateCa, "127.0.0.1", kValid}, {c.rootCa, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA}}},
      {"self-signed",
       c.selfSignedAlone,
       {{c.selfSigned, "127.0.0.1", kValid}, {c.rootCa, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA}}},
      {"self-signed carrying an unrelated CA",
       c.selfSignedWithUnrelated,
       {{c.unrelatedCa, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA}, {c.selfSigned, "127.0.0.1", kValid}},
       // The client links a certificate only to the one that signed it: the CA sent along is dropped.
       {&c.selfSigned}},
      {"unrelated chain",
       c.unrelatedChain,
       {{c.unrelatedCa, "127.0.0.1", kValid}, {c.rootCa, "127.0.0.1", G_TLS_CERTIFICATE_UNKNOWN_CA}}},
      {"other host",
       c.otherHostChain,
       {{c.intermediateCa, "127.0.0.1", G_TLS_CERTIFICATE_BAD_IDENTITY},
        {c.intermediateCa, "localhost", G_TLS_CERTIFICATE_BAD_IDENTITY},
        {c.intermediateCa, "other.example", kValid}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TestTlsServer server(k.chain);
    // Checks the server's own certificate object first, so a wrong link there is not mistaken for
    // something the client did.
    EXPECT_EQ(chainOf(server.certificate()), dersOf(k.chain));
    server.setPage("/", "served");
    auto session = newSession();
    auto exchange = send(session.get(), server.url("/"));
    ASSERT_FALSE(exchange->failed()) << exchange->errorMessage;
    EXPECT_EQ(exchange->status, 200u);
    EXPECT_EQ(exchange->body, "served");
    // The system's trust store knows none of these roots.
    EXPECT_EQ(exchange->acceptCertificateCalls, 1);
    EXPECT_TRUE(exchange->offeredErrors & G_TLS_CERTIFICATE_UNKNOWN_CA) << exchange->offeredErrors;
    ASSERT_TRUE(exchange->peer);
    std::vector<Bytes> expected;
    // An empty clientChain means that the client should rebuild exactly the chain the server sent.
    for (const auto* m : k.clientChain.empty() ? k.chain.certificates : k.clientChain) expected.push_back(m->der);
    EXPECT_EQ(chainOf(exchange->peer.get()), expected);
    for (const auto& check : k.checks) {
      EXPECT_EQ(verify(exchange->peer.get(), check.host, check.anchor), check.expected)
          << "anchor " << check.anchor.name << ", host " << check.host;
    }
  }
}

// What goes over the wire, as another TLS client reads it.
TEST(TestTlsServer, SendsTheUnrelatedCertificateAlongWithTheSelfSigned) {
  // The GIO client drops the unrelated CA from the chain it builds, so it cannot show that the CA
  // was sent. With -showcerts, openssl prints each certificate as received.
  const auto& c = certs();
  TestTlsServer server(c.selfSignedWithUnrelated);
  std::string address = "127.0.0.1:" + std::to_string(server.port());
  glib::GErrorPtr error;
  Ref<GSubprocess> client(
      g_subprocess_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                       error.out(), "openssl", "s_client", "-connect", address.c_str(), "-showcerts", nullptr));
  ASSERT_TRUE(client) << error->message;
  struct Output {
    bool done = false;
    std::string text;
  } output;
  // The call must be asynchronous: the server answers from this process's main loop, and blocking
  // here would leave the handshake waiting for it. The empty input ends openssl's stdin, so that
  // it exits after connecting.
  g_subprocess_communicate_utf8_async(
      client.get(), "", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* output = static_cast<Output*>(data);
        gchar* out = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
        output->text = glib::takeString(out);
        output->done = true;
      },
      &output);
  ASSERT_TRUE(runUntil([&] { return output.done; }));
  std::vector<std::string> sent;
  static const std::string begin = "-----BEGIN CERTIFICATE-----";
  static const std::string end = "-----END CERTIFICATE-----";
  for (auto from = output.text.find(begin); from != std::string::npos; from = output.text.find(begin, from + 1)) {
    // The block runs from its begin marker through the end marker. A newline is added because the
    // recorded PEM texts end with one.
    sent.push_back(output.text.substr(from, output.text.find(end, from) + end.size() - from) + "\n");
  }
  EXPECT_EQ(sent, (std::vector<std::string>{c.selfSigned.pem, c.unrelatedCa.pem}));
}

// The session trusts only the given anchor: accept-certificate is asked exactly when it must be.
TEST(TestTlsServer, ClientIsAskedOnlyAboutCertificatesItsDatabaseDoesNotTrust) {
  const auto& c = certs();
  // Zero flags double as the mark for a trusted chain, where the callback must not run and
  // offeredErrors keeps its initial zero.
  const auto notAsked = GTlsCertificateFlags(0);
  struct Case {
    const char* name;
    const CertificateChain& chain;
    const TestCertificate& anchor;
    GTlsCertificateFlags offered;
  };
  const Case cases[] = {
      {"normal chain, root trusted", c.serverChain, c.rootCa, notAsked},
      {"leaf alone, intermediate trusted", c.serverAlone, c.intermediateCa, notAsked},
      {"self-signed, itself trusted", c.selfSignedAlone, c.selfSigned, notAsked},
      // A missing intermediate is not fetched.
      {"leaf alone, root trusted", c.serverAlone, c.rootCa, G_TLS_CERTIFICATE_UNKNOWN_CA},
      {"other host, root trusted", c.otherHostChain, c.rootCa, G_TLS_CERTIFICATE_BAD_IDENTITY},
      {"self-signed carrying the trusted CA", c.selfSignedWithUnrelated, c.unrelatedCa, G_TLS_CERTIFICATE_UNKNOWN_CA},
      {"unrelated chain, root trusted", c.unrelatedChain, c.rootCa, G_TLS_CERTIFICATE_UNKNOWN_CA},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TestTlsServer server(k.chain);
    server.setPage("/", "served");
    glib::GErrorPtr error;
    // Setting this database replaces the system's trust store for the session, so trust rests on
    // the one anchor file.
    Ref<GTlsDatabase> database(g_tls_file_database_new(k.anchor.pemPath.c_str(), error.out()));
    ASSERT_TRUE(database) << error->message;
    auto session = newSession(database.get());

    // The client refuses whatever it is asked about.
    Request request(server.url("/"));
    request.acceptAnyCertificate = false;
    auto exchange = send(session.get(), request);
    // The expected count follows from the flags: unknown CA or bad identity gives one call, zero
    // flags give none.
    EXPECT_EQ(exchange->acceptCertificateCalls, k.offered ? 1 : 0);
    EXPECT_EQ(exchange->offeredErrors, k.offered);
    if (k.offered) {
      // Refusing in the callback ends the handshake, and the request fails with a TLS error
      // instead of an HTTP status.
      EXPECT_EQ(exchange->errorDomain, G_TLS_ERROR);
      EXPECT_EQ(exchange->errorCode, G_TLS_ERROR_BAD_CERTIFICATE);
      EXPECT_TRUE(server.requests().empty()) << "no request crosses a refused handshake";
    } else {
      EXPECT_EQ(exchange->status, 200u) << exchange->errorMessage;
    }
  }
}

// This server keeps no TLS sessions to resume, so every new connection is a full handshake.
TEST(TestTlsServer, EveryNewConnectionIsVerifiedAgain) {
  TestTlsServer server(certs().selfSignedAlone);
  server.setPage("/", "served");
  for (int i = 0; i < 2; i++) {
    // The temporary session is destroyed at the end of this statement, so the second round cannot
    // reuse the first one's connection.
    auto exchange = send(newSession().get(), server.url("/"));
    EXPECT_EQ(exchange->acceptCertificateCalls, 1) << "new session " << i;
  }
  auto session = newSession();
  EXPECT_EQ(send(session.get(), server.url("/"))->acceptCertificateCalls, 1);
  // The same session sends again while its first connection is still open, so there is no
  // handshake and nothing to ask about.
  auto kept = send(session.get(), server.url("/"));
  EXPECT_EQ(kept->acceptCertificateCalls, 0) << "the kept-alive connection is not verified again";
  EXPECT_TRUE(kept->peer) << "but still reports its certificate";
  Request fresh(server.url("/"));
  // Forces a new connection although an idle one is available, which brings the question back
  // within the same session.
  fresh.flags = SOUP_MESSAGE_NEW_CONNECTION;
  EXPECT_EQ(send(session.get(), fresh)->acceptCertificateCalls, 1);
  // Only the answer changes here; session, server and flag stay the same, so an accepted
  // certificate carried over from before would show as success.
  fresh.acceptAnyCertificate = false;
  auto refused = send(session.get(), fresh);
  EXPECT_EQ(refused->acceptCertificateCalls, 1) << "an earlier yes is not remembered";
  EXPECT_TRUE(refused->failed());
}

// --- Both servers: routes, recording, hanging -----------------------------------------------

class TestServers : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter selects HTTPS when true. Both kinds are returned as the base type, whose virtual
  // destructor makes deletion through it correct.
  std::unique_ptr<TestHttpServer> makeServer() {
    if (GetParam()) return std::make_unique<TestTlsServer>(certs().serverChain);
    return std::make_unique<TestHttpServer>();
  }
};

TEST_P(TestServers, RecordsRequestsAndAnswersWithTheConfiguredBytes) {
  auto server = makeServer();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(server->url("/x").rfind(GetParam() ? "https://127.0.0.1:" : "http://127.0.0.1:", 0), 0u);
  // The lengths are given because each literal contains a null byte, at which a plain conversion
  // would stop. This one has 2 + 1 + 1 + 2 + 5 = 11 bytes, and the response has 3 + 1 + 1 = 5.
  const std::string requestBody("in\0\xff\r\nbytes", 11);
  const std::string responseBody("out\0\x80", 5);
  HttpResponse answer;
  answer.status = 201;
  // The repeated name is split by another header, to show that both values arrive separately and
  // in order.
  answer.headers = {{"X-Multi", "a"}, {"Content-Type", "application/octet-stream"}, {"X-Multi", "b"}};
  answer.body = responseBody;
  server->setResponse("/echo", answer);

  auto session = newSession();
  Request post(server->url("/echo?a=1&b=two%20words"));
  post.method = "POST";
  post.headers = {{"X-Twice", "one"}, {"X-Mixed-Case", "v"}, {"X-Twice", "two"}};
  post.body = requestBody;
  auto exchange = send(session.get(), post);
  EXPECT_EQ(exchange->status, 201u) << exchange->errorMessage;
  EXPECT_EQ(exchange->body, responseBody);
  EXPECT_EQ(exchange->header("X-Multi"), (std::vector<std::string>{"a", "b"}));

  ASSERT_EQ(server->requests().size(), 1u);
  // This reference points into the server's list, so it is used up before the next request, which
  // may make the list grow and move.
  const auto& record = server->requests()[0];
  EXPECT_EQ(record.method, "POST");
  EXPECT_EQ(record.path, "/echo");
  EXPECT_EQ(record.target, "/echo?a=1&b=two%20words");
  EXPECT_EQ(record.body, requestBody);
  EXPECT_EQ(record.headers.at("x-twice"), "one, two");
  EXPECT_EQ(record.headers.at("x-mixed-case"), "v");
  HeaderList twice;
  for (const auto& h : record.headerList) {
    if (h.first == "x-twice") twice.push_back(h);
  }
  EXPECT_EQ(twice, (HeaderList{{"x-twice", "one"}, {"x-twice", "two"}}));

  // The query is ignored in the route; an unknown path answers 404.
  server->setPage("/page", "<p>page</p>");
  auto page = send(session.get(), server->url("/page?ignored=1"));
  EXPECT_EQ(page->status, 200u);
  EXPECT_EQ(page->header("Content-Type"), std::vector<std::string>{"text/html"});
  EXPECT_EQ(page->body, "<p>page</p>");
  EXPECT_EQ(send(session.get(), server->url("/missing"))->status, 404u);
  EXPECT_EQ(server->requests().back().target, "/missing");
}

TEST_P(TestServers, RedirectsAsConfigured) {
  auto server = makeServer();
  // One location is absolute and the other relative, and each must reach the client exactly as
  // configured.
  server->setRedirect("/moved", server->url("/new"), 301);
  server->setRedirect("/found", "/new");
  server->setPage("/new", "arrived");
  auto session = newSession();
  struct Case {
    const char* path;
    unsigned status;
    std::string location;
  };
  const Case cases[] = {{"/moved", 301, server->url("/new")}, {"/found", 302, "/new"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    Request unfollowed(server->url(k.path));
    // Without this flag libsoup would follow the redirect, and the test would see the final 200
    // instead of the 301 or 302.
    unfollowed.flags = SOUP_MESSAGE_NO_REDIRECT;
    auto first = send(session.get(), unfollowed);
    EXPECT_EQ(first->status, k.status);
    EXPECT_EQ(first->header("Location"), std::vector<std::string>{k.location});

    // Counts what came earlier, so the followed pair can be found by index. In the first case the
    // unfollowed request makes before 1, and the pair sits at 1 and 2 of 3 records.
    size_t before = server->requests().size();
    auto followed = send(session.get(), server->url(k.path));
    EXPECT_EQ(followed->status, 200u);
    EXPECT_EQ(followed->body, "arrived");
    ASSERT_EQ(server->requests().size(), before + 2);
    EXPECT_EQ(server->requests()[before].path, k.path);
    EXPECT_EQ(server->requests()[before + 1].path, "/new");
  }
}

TEST_P(TestServers, AHangingPathHoldsTheRequestWhileOthersAreServed) {
  auto server = makeServer();
  server->setNeverAnswers("/hang");
  server->setPage("/ok", "ok");

  // The session's own limit of 1 second ends this request, well inside the 5 seconds that send
  // allows.
  auto timed = send(newSession(nullptr, 1).get(), server->url("/hang"));
  EXPECT_EQ(timed->errorDomain, G_IO_ERROR) << timed->errorMessage;
  EXPECT_EQ(timed->errorCode, G_IO_ERROR_TIMED_OUT);
  // The lower bound shows that the server really held the request: a connection closed early would
  // end it sooner.
  EXPECT_GT(timed->seconds, 0.9);
  EXPECT_LT(timed->seconds, 3);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].path, "/hang");

  // A second hanging request, and an answer on another connection meanwhile.
  auto waiting = newSession();
  // Uses start rather than send, because the test must go on while this request is pending. The
  // session is declared before the exchange and so is destroyed after it.
  auto hung = Exchange::start(waiting.get(), server->url("/hang"));
  // A request is recorded on arrival, even when it gets no answer, so a second record shows that
  // the server now holds this one.
  ASSERT_TRUE(runUntil([&] { return server->requests().size() == 2; }));
  // The answer on the other connection came while the held request stayed open.
  EXPECT_EQ(send(newSession().get(), server->url("/ok"))->body, "ok");
  EXPECT_FALSE(hung->done);

  // Destroying the server ends the held request at once.
  server.reset();
  // The client session sets no timeout, so only the server's end can finish the request within
  // these 3 seconds.
  ASSERT_TRUE(runUntil([&] { return hung->done; }, 3));
  EXPECT_TRUE(hung->failed());
}

// Runs each TEST_P above twice, for false and true, with the suffix Http or Https in the test
// name.
INSTANTIATE_TEST_SUITE_P(HttpAndHttps, TestServers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace testsupport
