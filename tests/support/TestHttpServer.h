// A real HTTP server on 127.0.0.1 for tests, served by the default main context: a client in the
// same process must keep the main loop running while it waits (runUntil, MainLoop.h).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _GTlsCertificate GTlsCertificate;

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestRecord {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // lower-case names; a repeated name's values joined with ", "
  std::string target;                          // the path with the query, as requested
  HeaderList headerList;                       // every header in arrival order, lower-case names
  std::string body;                            // bytes
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;         // sent in this order; a name may appear more than once
  std::string body;           // bytes
  bool neverAnswers = false;  // the request is held open, unanswered, while the server lives

  static HttpResponse redirect(const std::string& location, unsigned status = 302);
  static HttpResponse hang();
};

class TestHttpServer {
 public:
  TestHttpServer();
  virtual ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // http://127.0.0.1:<port><path> (https for a TLS server).
  std::string url(const std::string& path) const;
  // Answers by path (the query is ignored in the match); other paths answer 404.
  void setPage(const std::string& path, const std::string& html);  // 200, text/html
  void setResponse(const std::string& path, HttpResponse response);
  void setRedirect(const std::string& path, const std::string& location, unsigned status = 302);
  void setNeverAnswers(const std::string& path);
  const std::vector<HttpRequestRecord>& requests() const;

 protected:
  // Serves HTTPS with `certificate` and the certificates linked to it; takes the reference.
  explicit TestHttpServer(GTlsCertificate* certificate);
  GTlsCertificate* tlsCertificate() const;

 private:
  struct Impl;
  Impl* impl_;
  int port_ = 0;
};

}  // namespace testsupport
