// A real HTTP server on 127.0.0.1 for tests, served by the main loop.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct HttpRequestRecord {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Pages by path; other paths answer 404.
  void setPage(const std::string& path, const std::string& html);
  const std::vector<HttpRequestRecord>& requests() const { return requests_; }

 private:
  struct Impl;
  Impl* impl_;
  int port_ = 0;
  std::map<std::string, std::string> pages_;
  std::vector<HttpRequestRecord> requests_;
};

}  // namespace testsupport
