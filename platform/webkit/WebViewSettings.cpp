#include "platform/webkit/WebViewSettings.h"

#include <algorithm>

#include "platform/webkit/ProcessPool.h"

namespace platform::webkit {

glib::GRef<WebKitSettings> newWebViewSettings() {
  auto owned = glib::GRef<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = owned.get();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Switched off:
  // - LinkPreconnect: no connection to a link's host before the navigation has been decided;
  // - SharedWorker, ServiceWorkers: script that runs outside every page. Its loads reach the
  //   network process without passing a page, so the web-process extension, which keeps file
  //   pages inside their granted folders, never sees them (and the network process, which reads
  //   file addresses, offers no check of its own). With these off, every load that web content
  //   can start belongs to a page or to a page's dedicated worker and passes the extension.
  static constexpr const char* kSwitchedOff[] = {"LinkPreconnect", "SharedWorker", "ServiceWorkers"};
  glib::GUnique<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    for (const char* off : kSwitchedOff) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), off) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  return owned;
}

void applyConfigurationToSettings(const WebViewConfiguration& c, WebKitSettings* s) {
  webkit_settings_set_enable_javascript(s, c.preferences().javaScriptEnabled());
  webkit_settings_set_minimum_font_size(s, static_cast<guint32>(std::max(0.0, c.preferences().minimumFontSize())));
  // File access wider than the page itself only where the web processes keep it in scope.
  bool scoped = c.processPool() && c.processPool()->scopesFileAccess();
  webkit_settings_set_allow_file_access_from_file_urls(s, scoped && c.preferences().allowFileAccessFromFileURLs());
  webkit_settings_set_allow_universal_access_from_file_urls(s, scoped && c.allowUniversalAccessFromFileURLs());
  webkit_settings_set_media_playback_allows_inline(s, c.allowsInlineMediaPlayback());
  webkit_settings_set_media_playback_requires_user_gesture(s, c.mediaPlaybackRequiresUserAction());
}

}  // namespace platform::webkit
