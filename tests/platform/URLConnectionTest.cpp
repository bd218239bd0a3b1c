// The URL loading system against real HTTP and TLS servers on 127.0.0.1.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/MainLoop.h"
#include "../support/OpenSslServer.h"
#include "../support/RawHttpServer.h"
#include "../support/TestCertificates.h"
#include "../support/TestHttpServer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/glib/GRef.h"
#include "platform/network/URLConnection.h"

using platform::foundation::Error;
using platform::network::AuthenticationChallenge;
using platform::network::HTTPURLResponse;
using platform::network::URLConnection;
using platform::network::URLConnectionDelegate;
using testsupport::HttpResponse;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;

namespace {

// Records what a connection tells its delegate; trusts every server when told to.
struct Recorder : URLConnectionDelegate {
  explicit Recorder(bool trustEveryServer = false) : trustEveryServer(trustEveryServer) {}
  bool trustEveryServer;
  std::vector<std::string> calls;
  bool allOnMainThread = true;
  long long status = 0;
  std::string body;
  std::optional<Error> error;
  bool ended = false;

  void note(const char* what) {
    calls.push_back(what);
    allOnMainThread = allOnMainThread && platform::foundation::isMainThread();
  }
  void connectionWillSendRequestForAuthenticationChallenge(URLConnection&, AuthenticationChallenge& c) override {
    note("trust");
    if (trustEveryServer) {
      c.useCredentialForTrust();
    } else {
      c.performDefaultHandling();
    }
  }
  void connectionDidReceiveResponse(URLConnection&, const HTTPURLResponse& response) override {
    note("response");
    status = response.statusCode;
  }
  void connectionDidReceiveData(URLConnection&, const std::vector<uint8_t>& data) override {
    note("data");
    body.append(data.begin(), data.end());
  }
  void connectionDidFinishLoading(URLConnection&) override {
    note("finish");
    ended = true;
  }
  void connectionDidFailWithError(URLConnection&, const Error& e) override {
    note("fail");
    error = e;
    ended = true;
  }
};

std::shared_ptr<URLConnection> start(const std::string& url, std::shared_ptr<Recorder> recorder) {
  return URLConnection::initWithRequestDelegate(
      platform::foundation::URLRequest(*platform::foundation::URL::URLWithString(url)), std::move(recorder));
}

// Loads `url` to its end, serving the main loop meanwhile.
std::shared_ptr<Recorder> load(const std::string& url, bool trustEveryServer = false) {
  auto recorder = std::make_shared<Recorder>(trustEveryServer);
  auto connection = start(url, recorder);
  EXPECT_TRUE(connection) << url;
  EXPECT_TRUE(testsupport::runUntil([&] { return recorder->ended; }, 15)) << "no end for " << url;
  return recorder;
}

}  // namespace

// Connections and exchanges run off the main loop: a plain request reaches the server, and a TLS
// connection is made, while the main thread waits for them. The trust decision and every
// delegate callback come on the main thread.
TEST(URLConnection, ConnectionsDoNotWaitForTheMainLoop) {
  const auto& certs = TestCertificates::get();
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    testsupport::RawHttpServer server(reply, tls ? &certs.selfSignedAlone : nullptr);
    auto recorder = std::make_shared<Recorder>(true);
    auto connection = start(server.url("/"), recorder);
    ASSERT_TRUE(connection);
    // The main loop does not run while these wait; a TLS request waits for its trust decision.
    if (tls) {
      EXPECT_TRUE(server.waitForConnections(1, 10)) << "the connection waited for the main loop";
    } else {
      EXPECT_TRUE(server.waitForRequests(1, 10)) << "the request waited for the main loop";
    }
    ASSERT_TRUE(testsupport::runUntil([&] { return recorder->ended; }, 10));
    std::vector<std::string> expected = {"response", "data", "finish"};
    if (tls) expected.insert(expected.begin(), "trust");
    EXPECT_EQ(recorder->calls, expected);
    EXPECT_TRUE(recorder->allOnMainThread);
    EXPECT_EQ(recorder->body, "hello");
  }
}

// A delegate that leaves the decision to the system, which does not trust this certificate,
// hears of the refusal on a resumed session too.
TEST(URLConnection, TheSystemsRefusalHoldsOnAResumedSession) {
  const auto& cert = TestCertificates::get().selfSigned;
  testsupport::OpenSslServer server(cert);  // SoupServer does not resume TLS sessions
  ASSERT_TRUE(server.listening());
  auto first = load(server.url("/"), true);
  ASSERT_FALSE(first->error) << first->error->localizedDescription;
  auto second = load(server.url("/"), true);
  ASSERT_FALSE(second->error) << second->error->localizedDescription;
  EXPECT_NE(second->body.find("Reused"), std::string::npos) << "the second connection resumed the first one's session";

  auto decides = load(server.url("/"));
  ASSERT_TRUE(decides->error);
  // Refused in the handshake (-1200) or, on a resumed session, before the request (-1202).
  EXPECT_TRUE(decides->error->code == platform::foundation::URLErrorServerCertificateUntrusted ||
              decides->error->code == -1200)
      << decides->error->code;
}

// Services on this machine's loopback are reached directly, whatever proxy the environment
// names; other hosts still go through it.
TEST(URLConnection, LoopbackAddressesAreReachedWithoutTheProxy) {
  TestHttpServer proxy;
  proxy.setResponse("/", HttpResponse{200, {}, "via the proxy"});
  TestHttpServer server;
  server.setResponse("/", HttpResponse{200, {}, "direct"});
  struct ProxyInEnvironment {
    explicit ProxyInEnvironment(const std::string& url) { g_setenv("http_proxy", url.c_str(), TRUE); }
    ~ProxyInEnvironment() { g_unsetenv("http_proxy"); }
  } named(proxy.url(""));

  for (const std::string& address : {server.url("/"), "http://localhost:" + std::to_string(server.port()) + "/"}) {
    auto r = load(address);
    ASSERT_FALSE(r->error) << address << ": " << r->error->localizedDescription;
    EXPECT_EQ(r->body, "direct") << address;
  }
  EXPECT_TRUE(proxy.requests().empty()) << "a loopback request went to the proxy";

  const char* elsewhere = "http://vindara-proxy-test.invalid/";
  platform::glib::GStrvPtr proxies(
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), elsewhere, nullptr, nullptr));
  if (!proxies || !proxies.get()[0] || g_str_equal(proxies.get()[0], "direct://")) {
    GTEST_SKIP() << "the system's proxy resolution does not read the environment";
  }
  auto r = load(elsewhere);
  ASSERT_FALSE(r->error) << r->error->localizedDescription;
  EXPECT_EQ(r->body, "via the proxy");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(URLConnection, RequestsShareTheNativeCookieStore) {
  auto dir = std::filesystem::temp_directory_path() / ("vdr-connection-cookies-" + std::to_string(::getpid()));
  auto& store = platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage();
  store.setStorePath((dir / "cookies.txt").string());
  store.setCookieAcceptPolicy(platform::foundation::HTTPCookieAcceptPolicy::Always);
  TestHttpServer server;
  server.setResponse(
      "/login",
      HttpResponse{200, {{"Set-Cookie", "session=s1; Path=/"}, {"Set-Cookie", "kept=k1; Max-Age=3600; Path=/"}}, "in"});
  server.setResponse("/next", HttpResponse{200, {}, "next"});

  load(server.url("/login"));
  auto cookies = store.cookiesForURL(*platform::foundation::URL::URLWithString(server.url("/")));
  ASSERT_EQ(cookies.size(), 2u);
  // The cookie with an expiry reaches the store's file.
  ASSERT_TRUE(store.synchronize());
  std::string file;
  ASSERT_TRUE(g_file_test((dir / "cookies.txt").c_str(), G_FILE_TEST_EXISTS));
  {
    char* text = nullptr;
    ASSERT_TRUE(g_file_get_contents((dir / "cookies.txt").c_str(), &text, nullptr, nullptr));
    platform::glib::GCharPtr owned(text);
    file = text;
  }
  EXPECT_NE(file.find("kept"), std::string::npos) << file;
  EXPECT_EQ(file.find("session"), std::string::npos) << file;
  load(server.url("/next"));
  std::string sent = server.requests().back().headers.at("cookie");
  EXPECT_NE(sent.find("session=s1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("kept=k1"), std::string::npos) << sent;
  store.setStorePath("");
  std::filesystem::remove_all(dir);
}
