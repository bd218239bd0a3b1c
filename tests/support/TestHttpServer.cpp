#include "TestHttpServer.h"

#include <libsoup/soup.h>

#include <algorithm>

namespace testsupport {

struct TestHttpServer::Impl {
  SoupServer* server = nullptr;
};

TestHttpServer::TestHttpServer() : impl_(new Impl) {
  impl_->server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(
      impl_->server, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<TestHttpServer*>(data);
        HttpRequestRecord record{soup_server_message_get_method(msg), path, {}};
        SoupMessageHeadersIter iter;
        const char *name, *value;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
          std::string lower(name);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          record.headers[lower] = value;
        }
        self->requests_.push_back(record);
        auto page = self->pages_.find(path);
        if (page == self->pages_.end()) {
          soup_server_message_set_status(msg, 404, nullptr);
          soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
          return;
        }
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, page->second.data(), page->second.size());
      },
      this, nullptr);
  GError* error = nullptr;
  soup_server_listen_local(impl_->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
  g_clear_error(&error);
  GSList* uris = soup_server_get_uris(impl_->server);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestHttpServer::~TestHttpServer() {
  soup_server_disconnect(impl_->server);
  g_object_unref(impl_->server);
  delete impl_;
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::setPage(const std::string& path, const std::string& html) { pages_[path] = html; }

}  // namespace testsupport
