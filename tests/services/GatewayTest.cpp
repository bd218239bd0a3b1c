// The secure gateway against real HTTP and TLS servers on 127.0.0.1.
#include <gtest/gtest.h>

#include "../support/MainLoop.h"
#include "../support/OpenSslServer.h"
#include "../support/RawHttpServer.h"
#include "../support/RecordingDelegate.h"
#include "../support/TestCertificates.h"
#include "../support/TestHttpServer.h"
#include "../support/TestTlsServer.h"
#include "services/gateway/PellumQuesmarinPlugin.h"

using nlohmann::json;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
using services::gateway::PellumQuesmarinPlugin;
using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;
using testsupport::TestTlsServer;

namespace {

// Goes through unsigned char because std::toupper is undefined for negative values, which a plain
// char can hold. The fingerprint test uses it to show that pins match in either case.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Drives the gateway the way the page does: a JSON argument list goes in through performAction,
// and the outcome is read back from a recording delegate by callback identifier. Requests finish
// on the main loop, so a test must serve that loop, through answer or runUntil, to see a network
// result. Argument errors are expected sooner, before the loop runs at all.
class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timeout is set on the class, not on plugin_, so a value set by one test would carry over
    // to the next. FailuresAnswerTheirCodes lowers it to one second, and this puts it back.
    PellumQuesmarinPlugin::setRequestTimeoutForTesting(PellumQuesmarinPlugin::kRequestTimeout);
    plugin_->setCommandDelegate(delegate_);
  }

  // Sends one command under a fresh callback identifier and returns the identifier.
  std::string send(const std::string& action, const json& args) {
    // Counting up within the fixture keeps identifiers distinct, so answersFor can tell apart
    // requests that are in flight together.
    std::string id = "Gateway" + std::to_string(++next_);
    auto command = BridgeCommand::fromJson(json{id, "Gateway", action, args});
    EXPECT_TRUE(command);
    plugin_->performAction(action, *command);
    return id;
  }
  // The command's one answer, waiting for it while serving the main loop.
  BridgeResult answer(const std::string& id, double seconds = 15) {
    // The capture is by reference and the delegate is asked again on every check, so the answer
    // may come at any time before the limit. Other pending requests advance during this wait too.
    EXPECT_TRUE(testsupport::runUntil([&] { return !delegate_->answersFor(id).empty(); }, seconds))
        << "no answer for " << id;
    // Anything that would come after the first answer comes soon: give it the chance.
    testsupport::runUntil([] { return false; }, 0.2);
    auto answers = delegate_->answersFor(id);
    EXPECT_EQ(answers.size(), 1u) << "exactly one answer for " << id;
    // After a failed wait there is no first element to return. NoResult stands in for it, so the
    // caller's own expectations fail normally instead of reading an empty list.
    return answers.empty() ? BridgeResult::withStatus(BridgeStatus::NoResult) : answers.front();
  }
  // Sends and waits in one step. Tests that need several requests pending together must use send
  // and answer separately.
  BridgeResult call(const std::string& action, const json& args, double seconds = 15) {
    return answer(send(action, args), seconds);
  }
  // Starts from a complete set of options and replaces whole top-level keys with those in extra;
  // nested objects are not merged. It cannot remove a key, so the cases without a host or a method
  // build their object by hand. Port 1 is a filler for cases refused before connecting, and tests
  // that reach a server override it.
  static json options(json extra) {
    json o = {{"method", "get"}, {"host", "127.0.0.1"}, {"port", 1}, {"path", "/"}};
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
  }
  // The message is a JSON value compared with a string, so it must be exactly that text: an object
  // or a longer message that contains the code fails.
  static void expectError(const BridgeResult& r, BridgeStatus status, const std::string& text) {
    EXPECT_EQ(r.status(), status);
    EXPECT_EQ(r.message(), text);
  }

  std::shared_ptr<testsupport::RecordingDelegate> delegate_ = std::make_shared<testsupport::RecordingDelegate>();
  // Held by shared_ptr so that tests can watch use_count. A running request holds a reference too,
  // so a count of 1 means that no request is left.
  std::shared_ptr<PellumQuesmarinPlugin> plugin_ = std::make_shared<PellumQuesmarinPlugin>();
  int next_ = 0;
};

}  // namespace

// Some cases carry two faults at once to fix which check wins. Unparsable options with type "MD5"
// must give INVALID_FINGERPRINT_TYPE, so the type is checked before the options are parsed; method
// "Post" with body 5 must give INVALID_METHOD, so the method comes before the body.
TEST_F(Gateway, ArgumentsAreCheckedInOrderBeforeAnyConnection) {
  const json good = options({}).dump();
  // args is the argument list as the page sends it: an address for get or options as JSON text for
  // req, then the fingerprints as JSON text, then an optional digest type. Options and
  // fingerprints are strings that hold JSON, which is why a real list of fingerprints is refused.
  struct Case {
    const char* what;
    const char* action;
    json args;
    BridgeStatus status;
    const char* text;
  } cases[] = {
      {"no arguments", "req", json::array(), BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"one argument", "get", {"http://127.0.0.1:1/"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"type in lower case",
       "get",
       {"http://127.0.0.1:1/", "[]", "sha256"},
       BridgeStatus::Error,
       "INVALID_FINGERPRINT_TYPE"},
      {"type null", "get", {"http://127.0.0.1:1/", "[]", nullptr}, BridgeStatus::Error, "INVALID_FINGERPRINT_TYPE"},
      {"type before options", "req", {"{not json", "[]", "MD5"}, BridgeStatus::Error, "INVALID_FINGERPRINT_TYPE"},
      {"fingerprints an object", "get", {"http://127.0.0.1:1/", "{}"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"fingerprints a real list",
       "get",
       {"http://127.0.0.1:1/", json::array({"ab"})},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"fingerprints not JSON", "get", {"http://127.0.0.1:1/", "[ab"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"address not text", "get", {5, "[]"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"options not JSON", "req", {"{", "[]"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"options a list", "req", {"[]", "[]"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"options before fingerprints", "req", {"[]", "{}"}, BridgeStatus::JSONException, "INVALID_PARAMS"},
      {"method PUT", "req", {options({{"method", "PUT"}}).dump(), "[]"}, BridgeStatus::Error, "INVALID_METHOD"},
      {"method Get", "req", {options({{"method", "Get"}}).dump(), "[]"}, BridgeStatus::Error, "INVALID_METHOD"},
      {"no method",
       "req",
       {json{{"host", "127.0.0.1"}, {"port", 1}, {"path", "/"}}.dump(), "[]"},
       BridgeStatus::Error,
       "INVALID_METHOD"},
      {"method before body",
       "req",
       {options({{"method", "Post"}, {"body", 5}}).dump(), "[]"},
       BridgeStatus::Error,
       "INVALID_METHOD"},
      {"no host",
       "req",
       {json{{"method", "get"}, {"port", 1}, {"path", "/"}}.dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"port a list",
       "req",
       {options({{"port", json::array()}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"headers a list",
       "req",
       {options({{"headers", json::array()}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"header value a number",
       "req",
       {options({{"headers", {{"X-A", 1}}}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"userAgent a number",
       "req",
       {options({{"userAgent", 3}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"header name with CR LF",
       "req",
       {options({{"headers", {{"X-A\r\nX-B", "1"}}}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"header value with LF",
       "req",
       {options({{"headers", {{"X-A", "1\nX-B: 2"}}}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"header name with a blank",
       "req",
       {options({{"headers", {{"X A", "1"}}}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"userAgent with CR",
       "req",
       {options({{"userAgent", "a\rb"}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_PARAMS"},
      {"body a list",
       "req",
       {options({{"body", json::array({1})}}).dump(), "[]"},
       BridgeStatus::JSONException,
       "INVALID_BODY"},
      {"body a number", "req", {options({{"body", 4}}).dump(), "[]"}, BridgeStatus::JSONException, "INVALID_BODY"},
      {"body null", "req", {options({{"body", nullptr}}).dump(), "[]"}, BridgeStatus::JSONException, "INVALID_BODY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses send rather than call, so the main loop never runs between the command and the check.
    // The error must therefore be delivered inside performAction itself.
    std::string id = send(c.action, c.args);
    auto answers = delegate_->answersFor(id);
    // Must be an ASSERT, because the next line reads the first element.
    ASSERT_EQ(answers.size(), 1u) << "answered at once";
    expectError(answers[0], c.status, c.text);
  }
  (void)good;
}

// Nesting from the page ends in the action's error answer, however deep; a body object that
// would grow past its bound when written is refused before anything is sent.
TEST_F(Gateway, DeepOrSwollenInputIsRefused) {
  // Repeats open and close depth times around inner: nested("[", "", "]", 2) gives "[[]]". The
  // text is joined by hand because nlohmann's dump recurses once per level, and writing out a
  // value this deep could exhaust the test's own stack.
  auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string deepList = nested("[", "", "]", 100000);
  // The closing brace is left off on purpose, so that a case can add either "}" alone or a body
  // member followed by "}".
  const std::string base = R"({"method":"post","host":"127.0.0.1","port":1,"path":"/")";
  // Within the nesting bound, but a million numbers each indented some thousand blanks.
  std::string wide = "[1";
  // The finished list holds 1,000,001 numbers in about 2 MB of text. Pretty-printed inside 500
  // objects, each number gets its own line behind about a thousand blanks, which comes to roughly
  // a gigabyte. The bound therefore has to hold on the written size, not on the size received.
  for (int i = 0; i < 1000000; ++i) wide += ",1";
  wide += "]";
  // No status field, since these cases share JSONException. The codes show which limit was hit: a
  // body 10000 levels deep fails as INVALID_PARAMS, while one 500 levels deep passes the nesting
  // bound and fails on its written size as INVALID_BODY.
  struct Case {
    const char* what;
    const char* action;
    json args;
    const char* text;
  } cases[] = {
      {"get, deep fingerprint list", "get", {"http://127.0.0.1:1/", deepList}, "INVALID_PARAMS"},
      {"req, deep fingerprint list", "req", {base + "}", deepList}, "INVALID_PARAMS"},
      {"req, deep options", "req", {nested(R"({"k":)", "{}", "}", 100000), "[]"}, "INVALID_PARAMS"},
      {"req, deep body object",
       "req",
       {base + R"(,"body":)" + nested(R"({"k":)", "{}", "}", 10000) + "}", "[]"},
       "INVALID_PARAMS"},
      {"req, body too large once written",
       "req",
       {base + R"(,"body":)" + nested(R"({"k":)", wide, "}", 500) + "}", "[]"},
       "INVALID_BODY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = send(c.action, c.args);
    auto answers = delegate_->answersFor(id);
    ASSERT_EQ(answers.size(), 1u) << "answered at once";
    expectError(answers[0], BridgeStatus::JSONException, c.text);
  }
  // Nesting within the bound still works: the body reaches the server as written.
  TestHttpServer server;
  // 200 levels lie under the nesting bound, and the text is small enough to pass the size bound as
  // well, so neither limit may refuse this body.
  std::string body = nested(R"({"k":)", "{}", "}", 200);
  auto r = call("req", {R"({"method":"post","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                            R"(,"path":"/deep","body":)" + body + "}",
                        "[]"});
  EXPECT_EQ(r.status(), BridgeStatus::OK);
  ASSERT_FALSE(server.requests().empty());
  // Both sides are parsed before comparing because an object body is sent pretty-printed, so its
  // whitespace differs from the text given here.
  EXPECT_EQ(json::parse(server.requests().back().body), json::parse(body));
}

TEST_F(Gateway, MethodsHeadersAndBodiesReachTheServer) {
  TestHttpServer server;
  // method is the page's spelling and sent is what must appear on the wire. get and post are
  // accepted in all lower or all upper case. The other four are listed in lower case, and the
  // argument test above shows "PUT" being refused.
  struct Case {
    const char* method;
    const char* sent;
  } methods[] = {{"get", "GET"}, {"GET", "GET"},       {"post", "POST"},   {"POST", "POST"},
                 {"put", "PUT"}, {"delete", "DELETE"}, {"patch", "PATCH"}, {"options", "OPTIONS"}};
  for (const auto& m : methods) {
    auto r = call("req", {options({{"method", m.method}, {"port", server.port()}, {"path", "/m"}}).dump(), "[]"});
    EXPECT_EQ(r.status(), BridgeStatus::OK) << m.method;
    // back() on an empty list is undefined, so a request that never arrived has to stop the test
    // here.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().method, m.sent);
  }

  // A text body: its UTF-8 byte count, and the page's own Content-Type stays.
  call("req", {options({{"method", "post"},
                        {"port", std::to_string(server.port())},
                        {"path", "/t?q=a%20b&x=1"},
                        {"headers", {{"Content-Type", "text/plain"}}},
                        {"body", "\u00e9"}})
                   .dump(),
               "[]"});
  // This request gave its port as text while the others give a number, so both forms must work.
  auto text = server.requests().back();
  // The target must arrive byte for byte: "%20" is neither decoded nor escaped a second time, and
  // the query stays attached to the path.
  EXPECT_EQ(text.target, "/t?q=a%20b&x=1");
  EXPECT_EQ(text.body, "\u00e9");
  // The body is one character but two bytes in UTF-8, so a length counted in characters would give
  // 1 and cut the body short.
  EXPECT_EQ(text.headers["content-length"], "2");
  EXPECT_EQ(text.headers["content-type"], "text/plain");

  // An object body: pretty JSON, with its own type and length replacing the page's.
  call("req", {options({{"method", "post"},
                        {"port", server.port()},
                        {"path", "/o"},
                        {"headers", {{"Content-Type", "text/plain"}, {"Content-Length", "999"}}},
                        {"body", {{"a", 1}}}})
                   .dump(),
               "[]"});
  auto object = server.requests().back();
  EXPECT_EQ(json::parse(object.body), (json{{"a", 1}}));
  EXPECT_NE(object.body.find('\n'), std::string::npos) << "pretty-printed";
  EXPECT_EQ(object.headers["content-type"], "application/json");
  // The page claimed 999. The length has to be that of the JSON actually written, or the server
  // would wait for bytes that never come.
  EXPECT_EQ(object.headers["content-length"], std::to_string(object.body.size()));

  // Fixed headers first; page headers are appended to them, and one name in two cases is one field.
  call("req", {options({{"port", server.port()},
                        {"path", "/h"},
                        {"userAgent", "Agent/7"},
                        {"headers", {{"Connection", "keep-alive"}, {"X-Twice", "a"}, {"x-twice", "b"}}}})
                   .dump(),
               "[]"});
  auto headers = server.requests().back().headers;
  // rfind with position 0 is a prefix test: the gateway's own "close" must come first, and the
  // page's "keep-alive" may only follow it.
  EXPECT_EQ(headers["connection"].rfind("close", 0), 0u) << headers["connection"];
  EXPECT_NE(headers["connection"].find("keep-alive"), std::string::npos);
  EXPECT_EQ(headers["accept-charset"], "utf-8");
  EXPECT_EQ(headers["user-agent"], "Agent/7");
  // Either order is accepted, because the two names are separate keys of a JSON object and the
  // test does not depend on how those are walked. What matters is that both values end up in one
  // field.
  EXPECT_TRUE(headers["x-twice"] == "a,b" || headers["x-twice"] == "b,a") << headers["x-twice"];

  // get sends only the fixed headers.
  call("get", {server.url("/g"), "[]"});
  // An exact match, unlike the prefix test above: get takes no page headers, so nothing may be
  // appended to the fixed value.
  EXPECT_EQ(server.requests().back().headers.at("connection"), "close");
  EXPECT_EQ(server.requests().back().method, "GET");
}

// An HTTP error status is still a successful relay: the bridge status is OK and the server's code
// travels in statusCode. The rest fixes how repeated headers are joined and when a body comes as
// text, as bytes or not at all.
TEST_F(Gateway, ResponsesAreRelayedWhateverTheirStatus) {
  TestHttpServer server;
  server.setResponse(
      "/404", HttpResponse{404, {{"X-Multi", "one"}, {"X-Multi", "two"}, {"Content-Type", "text/plain"}}, "gone"});
  // The explicit length keeps the bytes from the zero onward. Built from the bare literal, the
  // string would end at that zero after two bytes.
  server.setResponse("/binary", HttpResponse{200, {}, std::string("\xff\xfe\x00\x41", 4)});
  server.setResponse("/edges", HttpResponse{200, {}, std::string("\x00\xff", 2)});
  server.setResponse("/empty", HttpResponse{204, {}, ""});

  auto notFound = call("get", {server.url("/404"), "[]"});
  ASSERT_EQ(notFound.status(), BridgeStatus::OK);
  EXPECT_EQ(notFound.message()["statusCode"], 404);
  EXPECT_EQ(notFound.message()["body"], "gone");
  EXPECT_EQ(notFound.message()["headers"]["X-Multi"], "one, two");
  EXPECT_EQ(notFound.message()["headers"]["Content-Type"], "text/plain");

  auto binary = call("get", {server.url("/binary"), "[]"});
  EXPECT_EQ(binary.status(), BridgeStatus::OK);
  // 0xFF never occurs in UTF-8. The request still succeeds, and the missing key is how the page
  // learns that there is no text; the bytes must be asked for through returnBuffer.
  EXPECT_FALSE(binary.message().contains("body")) << "bytes that are not UTF-8 have no text form";
  // The list form is a byte list, which the page receives as the list of byte values.
  auto byteValues = [](const json& body) {
    EXPECT_TRUE(body.is_binary()) << body.dump();
    json list = json::array();
    if (body.is_binary())
      for (auto b : body.get_binary()) list.push_back(b);
    return list;
  };
  // returnBuffer is false here, and null and true further down, yet all three give the byte list:
  // it is the presence of the key that selects the form, not its value.
  auto binaryList =
      call("req", {options({{"port", server.port()}, {"path", "/binary"}, {"returnBuffer", false}}).dump(), "[]"});
  EXPECT_EQ(byteValues(binaryList.message()["body"]), json::array({255, 254, 0, 65}));

  EXPECT_EQ(
      byteValues(
          call("req", {options({{"port", server.port()}, {"path", "/edges"}, {"returnBuffer", nullptr}}).dump(), "[]"})
              .message()["body"]),
      json::array({0, 255}));
  // No bytes at all is valid text, so body is present as an empty string, unlike the undecodable
  // body above where the key is missing.
  EXPECT_EQ(call("get", {server.url("/empty"), "[]"}).message()["body"], "");
  EXPECT_EQ(
      byteValues(
          call("req", {options({{"port", server.port()}, {"path", "/empty"}, {"returnBuffer", true}}).dump(), "[]"})
              .message()["body"]),
      json::array());
}

TEST_F(Gateway, FailuresAnswerTheirCodes) {
  TestHttpServer server;
  server.setNeverAnswers("/slow");
  // Shortened so the silent server is given up on after one second, well within the 15 that answer
  // waits. It stays in force for the rest of this test.
  PellumQuesmarinPlugin::setRequestTimeoutForTesting(1.0);
  expectError(call("get", {server.url("/slow"), "[]"}), BridgeStatus::Error, "TIMEOUT");

  // Starting a server and letting it go out of scope yields a port that was free a moment ago and
  // now has no listener, so connecting to it is refused quickly.
  int closedPort = 0;
  {
    TestHttpServer gone;
    closedPort = gone.port();
  }
  expectError(call("get", {"http://127.0.0.1:" + std::to_string(closedPort) + "/", "[]"}), BridgeStatus::Error,
              "CANT_CONNECT");
  // The .invalid domain is reserved and never resolves, so this covers a failed name lookup, which
  // must give the same code as a refused connection.
  expectError(call("get", {"http://host.invalid/", "[]"}), BridgeStatus::Error, "CANT_CONNECT");
  // A blank in the path, an empty address and schemes other than http and https are all refused as
  // addresses, so none of them may end in a connection error or a read of a local file.
  for (const char* address : {"http://127.0.0.1/a b", "", "ftp://127.0.0.1/", "file:///etc/hostname", "about:blank"}) {
    expectError(call("get", {address, "[]"}), BridgeStatus::Error, "INVALID_URL");
  }
  EXPECT_TRUE(server.requests().size() == 1) << "only the slow request reached the server";
}

TEST_F(Gateway, AResponseOverTheCapEndsTheRequestWithOneError) {
  TestHttpServer server;
  server.setResponse("/big", HttpResponse{200, {}, std::string(4096, 'x')});
  // The delegate was already handed to the service in SetUp, so this works only because the cap is
  // looked up later than that.
  delegate_->setSettings(std::make_shared<platform::shell::ShellSettings>(json{{"GatewayMaxResponseBytes", 1000}}));
  expectError(call("get", {server.url("/big"), "[]"}), BridgeStatus::Error, "RESPONSE_TOO_LARGE");
  // The cancelled request lets go of its delegate, which held the service.
  EXPECT_TRUE(testsupport::runUntil([&] { return plugin_.use_count() == 1; }, 5));
  // Exactly 1000 bytes under a cap of 1000: the limit itself is allowed, and only a larger body is
  // refused.
  server.setResponse("/small", HttpResponse{200, {}, std::string(1000, 'y')});
  EXPECT_EQ(call("get", {server.url("/small"), "[]"}).status(), BridgeStatus::OK);
}

TEST_F(Gateway, ABodyCutShortIsAFailureNotAnAnswer) {
  const std::string hundred(100, 'x');
  // Both replies promise 1000 bytes, the chunk size 3e8 being 1000 in hexadecimal, and deliver
  // 100. The status line and headers arrive intact with code 200, so success must not be reported
  // before the body is known to be complete.
  struct Case {
    const char* what;
    std::string reply;
  } cut[] = {
      {"shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + hundred},
      {"chunked, cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + hundred},
  };
  for (const auto& c : cut) {
    SCOPED_TRACE(c.what);
    RawHttpServer server(c.reply);
    expectError(call("get", {server.url("/"), "[]"}), BridgeStatus::Error, "CANT_CONNECT");
    // req asks for "Connection: close" itself.
    expectError(call("req", {options({{"port", server.port()}}).dump(), "[]"}), BridgeStatus::Error, "CANT_CONNECT");
  }
  // The counterpart to the cut replies: each of these is complete by its own framing, so a
  // stricter check for missing bytes must not reject them. With no length given, the closing of
  // the connection is the regular end of the body.
  struct Whole {
    const char* what;
    std::string reply;
    const char* body;
  } whole[] = {
      {"its full length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"no length: ends when the server closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close",
       "until close"},
      {"chunked, complete", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
      {"a HEAD answer promises a length it does not send", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", ""},
  };
  for (const auto& w : whole) {
    SCOPED_TRACE(w.what);
    RawHttpServer server(w.reply);
    // The method is chosen from the case's label, so the text "a HEAD" at its start matters.
    // Reworded, the case would be sent as get, and the missing 1000 bytes would rightly count as a
    // cut body.
    std::string method = std::string(w.what).rfind("a HEAD", 0) == 0 ? "head" : "get";
    auto r = call("req", {options({{"method", method}, {"port", server.port()}}).dump(), "[]"});
    ASSERT_EQ(r.status(), BridgeStatus::OK) << r.message().dump();
    EXPECT_EQ(r.message()["body"], w.body);
  }
}

// Adds pinning over TLS to the fixture. The certificates come from one shared set, so a test can
// serve one chain and pin a fingerprint from another.
class GatewayTls : public Gateway {
 protected:
  const TestCertificates& certs = TestCertificates::get();
  // get of `server` with the fingerprints and type; the answer.
  BridgeResult fetch(const TestHttpServer& server, json fingerprints, const char* type = "SHA1") {
    // The list is written out as JSON text because that is the form the gateway takes. Since the
    // parameter is a json value, a braced argument such as {self.sha1} becomes a list with one
    // entry.
    return call("get", {server.url("/"), fingerprints.dump(), type});
  }
  static void expectAccepted(const BridgeResult& r, const std::string& what) {
    EXPECT_EQ(r.status(), BridgeStatus::OK) << what << ": " << r.message().dump();
  }
  // The expected text has a blank where the other codes have an underscore, and it must match
  // exactly.
  static void expectRefused(const BridgeResult& r, const std::string& what) {
    EXPECT_EQ(r.status(), BridgeStatus::Error) << what;
    EXPECT_EQ(r.message(), "INVALID CERTIFICATE") << what;
  }
};

// One self-signed certificate is tried against different pin lists. A match needs the whole
// hexadecimal digest of the chosen type, in either letter case, from any position in the list.
TEST_F(GatewayTls, FingerprintMatching) {
  TestTlsServer server(certs.selfSignedAlone);
  server.setResponse("/", HttpResponse{200, {}, "secret"});
  const auto& self = certs.selfSigned;
  // Puts a colon between byte pairs, so "ab12cd" becomes "ab:12:cd". This common notation is not
  // normalized by the gateway and must not match.
  auto colons = [](const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
    return out;
  };
  expectAccepted(fetch(server, {self.sha1}), "own SHA-1");
  expectAccepted(fetch(server, {"0000", upper(self.sha1)}), "upper case, second entry");
  expectAccepted(fetch(server, {self.sha256}, "SHA256"), "own SHA-256");
  // The type alone decides which digest is computed; the length of an entry does not switch it. A
  // correct SHA-256 value is therefore no match under SHA1.
  expectRefused(fetch(server, {self.sha256}), "SHA-256 entry with type SHA1");
  expectRefused(fetch(server, {self.sha1}, "SHA256"), "SHA-1 entry with type SHA256");
  expectRefused(fetch(server, {colons(self.sha1)}), "colon-separated");
  // An empty list means that no certificate is acceptable. It must not be read as pinning being
  // switched off.
  expectRefused(fetch(server, json::array()), "empty list");
  // Entries that are not text do not make the list malformed: the answer is a refused certificate,
  // not INVALID_PARAMS.
  expectRefused(fetch(server, {5, nullptr}), "entries that are not text");
  for (const auto& request : server.requests()) EXPECT_EQ(request.path, "/");
  // Three of the eight fetches are accepted, so three requests are expected.
  EXPECT_EQ(server.requests().size(), 3u) << "refused requests never reached the server";
}

TEST_F(GatewayTls, ChainRules) {
  // The table separates two ways to match. A pinned authority counts when it really issued the
  // path down to the server's certificate and that certificate is for the requested host. A pin on
  // the server's own certificate is enough by itself, even when the certificate names another
  // host. Merely being carried along in the presented chain counts for nothing.
  struct Case {
    const char* what;
    const testsupport::CertificateChain* chain;
    std::string pin;
    bool accepted;
  } cases[] = {
      {"pinned intermediate that issued the server", &certs.serverChain, certs.intermediateCa.sha1, true},
      {"pinned root of the presented chain", &certs.serverFullChain, certs.rootCa.sha1, true},
      {"pinned server certificate", &certs.serverChain, certs.server.sha1, true},
      {"carried certificate that issued nothing", &certs.selfSignedWithUnrelated, certs.unrelatedCa.sha1, false},
      {"pinned CA of another chain", &certs.serverChain, certs.unrelatedCa.sha1, false},
      {"intermediate for a certificate of another host", &certs.otherHostChain, certs.intermediateCa.sha1, false},
      {"own certificate of another host", &certs.otherHostChain, certs.otherHost.sha1, true},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps its request list free of earlier cases, which the check
    // for an empty list below relies on.
    TestTlsServer server(*c.chain);
    server.setResponse("/", HttpResponse{200, {}, "ok"});
    auto r = fetch(server, {c.pin});
    if (c.accepted) {
      expectAccepted(r, c.what);
      EXPECT_EQ(r.message()["body"], "ok") << c.what;
    } else {
      expectRefused(r, c.what);
      EXPECT_TRUE(server.requests().empty()) << c.what << ": no request byte reaches a refused server";
    }
  }
}

TEST_F(GatewayTls, TwoRefusedRequestsAtOnceEachAnswerOnce) {
  TestTlsServer server(certs.serverChain);
  std::string first = send("get", {server.url("/"), json::array({certs.unrelatedCa.sha1}).dump()});
  std::string second = send("get", {server.url("/"), json::array({certs.unrelatedCa.sha1}).dump()});
  // Waiting for the first also lets the second proceed. Its answer may already be recorded by
  // then, and is still found under its own identifier.
  expectRefused(answer(first), "first");
  expectRefused(answer(second), "second");
}

// Many requests in flight at once, some accepted, some ended by the cap while their bodies are
// read, some refused at the handshake: each answers once, with its own outcome.
TEST_F(GatewayTls, ManyRequestsAtOnceEachAnswerOnceWithTheirOwnOutcome) {
  TestHttpServer plain;
  plain.setResponse("/small", HttpResponse{200, {}, std::string(500, 's')});
  plain.setResponse("/big", HttpResponse{200, {}, std::string(4096, 'b')});
  TestTlsServer secure(certs.selfSignedAlone);
  secure.setResponse("/", HttpResponse{200, {}, "secure"});
  // The cap lies between the two plain bodies: 500 bytes pass and 4096 do not. The secure body is
  // far below it, so its outcome depends on the pin alone.
  delegate_->setSettings(std::make_shared<platform::shell::ShellSettings>(json{{"GatewayMaxResponseBytes", 1000}}));
  enum class Outcome { Small, TooLarge, Secure, Refused };
  std::vector<std::pair<std::string, Outcome>> sent;
  // Few TLS requests: this process's server and client handshakes share GIO's small pool of
  // worker threads, where client handshakes that wait for server handshakes could fill it.
  for (int i = 0; i < 100; ++i) {
    sent.emplace_back(send("get", {plain.url("/small"), "[]"}), Outcome::Small);
    sent.emplace_back(send("get", {plain.url("/big"), "[]"}), Outcome::TooLarge);
    // True for i = 0 and i = 50, which adds four TLS requests to the 200 plain ones.
    if (i % 50 == 0) {
      sent.emplace_back(send("get", {secure.url("/"), json::array({certs.selfSigned.sha1}).dump()}), Outcome::Secure);
      sent.emplace_back(send("get", {secure.url("/"), json::array({certs.unrelatedCa.sha1}).dump()}), Outcome::Refused);
    }
  }
  auto allAnswered = [&] {
    for (const auto& [id, outcome] : sent) {
      if (delegate_->answersFor(id).empty()) return false;
    }
    return true;
  };
  ASSERT_TRUE(testsupport::runUntil(allAnswered, 60));
  // The predicate never holds, so this simply serves the loop a little longer. A second answer to
  // some request would arrive now and fail the size check below.
  testsupport::runUntil([] { return false; }, 0.3);
  for (const auto& [id, outcome] : sent) {
    auto answers = delegate_->answersFor(id);
    ASSERT_EQ(answers.size(), 1u) << id;
    const auto& r = answers.front();
    switch (outcome) {
      case Outcome::Small:
        ASSERT_EQ(r.status(), BridgeStatus::OK) << id << ": " << r.message().dump();
        EXPECT_EQ(r.message()["body"], std::string(500, 's')) << id;
        break;
      case Outcome::TooLarge:
        expectError(r, BridgeStatus::Error, "RESPONSE_TOO_LARGE");
        break;
      case Outcome::Secure:
        ASSERT_EQ(r.status(), BridgeStatus::OK) << id << ": " << r.message().dump();
        EXPECT_EQ(r.message()["body"], "secure") << id;
        break;
      case Outcome::Refused:
        expectRefused(r, id);
        break;
    }
  }
  // Every request has let go of its delegate, which held the service.
  EXPECT_TRUE(testsupport::runUntil([&] { return plugin_.use_count() == 1; }, 10));
}

// The pins belong to the request, not to its first address. Starting on plain HTTP is allowed, but
// once a redirect leads to a TLS server its certificate must match before the redirected request
// is sent.
TEST_F(GatewayTls, ARedirectFromHttpToHttpsIsCheckedToo) {
  TestTlsServer secure(certs.selfSignedAlone);
  secure.setResponse("/target", HttpResponse{200, {}, "landed"});
  TestHttpServer plain;
  plain.setRedirect("/go", secure.url("/target"));
  auto ok = call(
      "req", {options({{"port", plain.port()}, {"path", "/go"}}).dump(), json::array({certs.selfSigned.sha1}).dump()});
  expectAccepted(ok, "right pin after the redirect");
  EXPECT_EQ(ok.message()["body"], "landed");
  // Taken after the accepted request, so that an unchanged count later proves the refused one
  // never reached the target.
  size_t served = secure.requests().size();
  expectRefused(call("get", {plain.url("/go"), json::array({certs.rootCa.sha1}).dump()}),
                "wrong pin after the redirect");
  EXPECT_EQ(secure.requests().size(), served);
}

// With one TLS hop made, going back to plain HTTP must be refused even though the pin itself is
// right. The second case begins on plain HTTP, so the rule has to follow the whole chain of
// redirects and not just the scheme of the first address.
TEST_F(GatewayTls, ARedirectThatLeavesTlsIsRefused) {
  TestHttpServer plain;
  plain.setResponse("/target", HttpResponse{200, {}, "no TLS here"});
  TestTlsServer secure(certs.selfSignedAlone);
  secure.setRedirect("/down", plain.url("/target"));
  plain.setRedirect("/up", secure.url("/down"));
  const std::string pin = json::array({certs.selfSigned.sha1}).dump();
  expectRefused(call("get", {secure.url("/down"), pin}), "https to http");
  expectRefused(call("req", {options({{"port", plain.port()}, {"path", "/up"}}).dump(), pin}), "http to https to http");
  // The plain server does legitimately receive "/up", so the check looks for the forbidden path
  // instead of an empty list.
  for (const auto& request : plain.requests()) EXPECT_NE(request.path, "/target") << "nothing was sent without TLS";

  // A redirect that stays on TLS is checked and followed as before.
  TestTlsServer other(certs.selfSignedAlone);
  other.setResponse("/target", HttpResponse{200, {}, "still TLS"});
  // Both servers present the same certificate, so one pin covers both ends of this redirect.
  secure.setRedirect("/across", other.url("/target"));
  auto r = call("get", {secure.url("/across"), pin});
  expectAccepted(r, "https to https");
  EXPECT_EQ(r.message()["body"], "still TLS");
}

TEST_F(GatewayTls, AWrongPinIsRefusedOnAResumedSessionToo) {
  // The first request's full handshake leaves a session to resume; the second must still be
  // checked before its request is sent.
  TestTlsServer server(certs.serverChain);
  server.setResponse("/", HttpResponse{200, {}, "first"});
  expectAccepted(fetch(server, {certs.intermediateCa.sha1}), "right pin");
  ASSERT_EQ(server.requests().size(), 1u);
  expectRefused(fetch(server, {certs.unrelatedCa.sha1}), "wrong pin, same server");
  expectRefused(fetch(server, json::array()), "empty list, same server");
  // An earlier success with this server must not vouch for later requests: each is judged by its
  // own list, and the count stays at the one accepted request.
  EXPECT_EQ(server.requests().size(), 1u) << "no refused request reached the server";
  expectAccepted(fetch(server, {certs.server.sha256}, "SHA256"), "right pin again");
}

// A server that resumes TLS sessions (SoupServer does not): a wrong pin on a resumed session
// must still be refused.
TEST_F(GatewayTls, AWrongPinIsRefusedWhenTheSessionIsResumed) {
  const auto& cert = certs.selfSigned;
  testsupport::OpenSslServer server(cert);
  ASSERT_TRUE(server.listening());
  auto get = [&](json pins) { return call("get", {server.url("/"), pins.dump()}); };
  expectAccepted(get({cert.sha1}), "full handshake");
  auto second = get({cert.sha1});
  expectAccepted(second, "second request");
  // Guards the premise of the test. The server's page reports whether the session was reused;
  // without this check the refusals below could pass on full handshakes and prove nothing about
  // resumption.
  EXPECT_NE(second.message()["body"].get<std::string>().find("Reused"), std::string::npos)
      << "the second connection resumed the first one's session";
  expectRefused(get({"00"}), "wrong pin on a resumed session");
  expectRefused(get(json::array()), "empty list on a resumed session");
}
