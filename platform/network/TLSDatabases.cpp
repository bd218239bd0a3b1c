#include "platform/network/TLSDatabases.h"

#include <mutex>

#include "platform/glib/GRef.h"

namespace platform::network {
namespace {

// A TLS database with no anchors: it trusts no chain, so every handshake reports its certificate
// to the connection's trust decision.
struct AnchorlessDatabase {
  GTlsDatabase parent;
};
struct AnchorlessDatabaseClass {
  GTlsDatabaseClass parent;
};
G_DEFINE_TYPE(AnchorlessDatabase, anchorless_database, G_TYPE_TLS_DATABASE)

void anchorless_database_init(AnchorlessDatabase*) {}

void anchorless_database_class_init(AnchorlessDatabaseClass* klass) {
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = [](GTlsDatabase*, GTlsCertificate*, const gchar*, GSocketConnectable*, GTlsInteraction*,
                              GTlsDatabaseVerifyFlags, GCancellable*,
                              GError**) { return G_TLS_CERTIFICATE_UNKNOWN_CA; };
  database->create_certificate_handle = [](GTlsDatabase*, GTlsCertificate*) -> gchar* { return nullptr; };
  database->lookup_certificate_for_handle = [](GTlsDatabase*, const gchar*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                                               GCancellable*, GError**) -> GTlsCertificate* { return nullptr; };
  database->lookup_certificate_issuer = [](GTlsDatabase*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                                           GCancellable*, GError**) -> GTlsCertificate* { return nullptr; };
  database->lookup_certificates_issued_by = [](GTlsDatabase*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                                               GCancellable*, GError**) -> GList* { return nullptr; };
}

}  // namespace

GTlsDatabase* systemDatabase() {
  static GTlsDatabase* database = [] {
    GTlsBackend* backend = g_tls_backend_get_default();
    return G_TLS_BACKEND_GET_INTERFACE(backend)->get_default_database(backend);
  }();
  return database;
}

// The TLS backend builds every new connection's credentials from the default database when that
// is one of its own: for the system's anchors that means reading the whole trust store from disk,
// for each connection, on the thread that makes it. Our connections never trust through the
// default database (the delegate decides, or systemDatabase() does), so the default is one with
// no anchors, set before the first TLS connection.
void useAnchorlessDefaultDatabase() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto database =
        glib::GRef<GTlsDatabase>::adopt(G_TLS_DATABASE(g_object_new(anchorless_database_get_type(), nullptr)));
    g_tls_backend_set_default_database(g_tls_backend_get_default(), database.get());
  });
}

}  // namespace platform::network
