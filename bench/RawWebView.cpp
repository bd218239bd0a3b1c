// The yardstick for the side-by-side benchmarks: a bare WebKitGTK program with no container around
// it. A window holds one web view that loads a page; the page's script posts messages to the
// handler "raw" (window.webkit.messageHandlers.raw) and the program answers each
// [callbackId, value] message by evaluating "cb(callbackId, value)", and each message of the
// container's bridge's shape, [callbackId, service, action, [value, ...]], by evaluating
// "cb(callbackId, value)" too. A message ["report", text] is printed on standard error as
// "console: text", the way the container prints the page's console.
//
//   raw_webview PAGE_FILE
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

GtkWidget* gWindow = nullptr;

void evaluated(GObject* view, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) fprintf(stderr, "raw_webview: evaluation failed: %s\n", error->message);
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, nullptr);
}

// [callbackId, value] and [callbackId, service, action, [value, ...]]: answers cb(callbackId,
// value). ["report", text]: prints the text.
void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_array(value)) return;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
  bool bridgeShape = jsc_value_to_int32(length) == 4;
  g_autoptr(JSCValue) first = jsc_value_object_get_property_at_index(value, 0);
  g_autoptr(JSCValue) second = nullptr;
  if (bridgeShape) {
    // The service and the action are read, as a handler that dispatches on them would.
    g_autoptr(JSCValue) service = jsc_value_object_get_property_at_index(value, 1);
    g_autoptr(JSCValue) action = jsc_value_object_get_property_at_index(value, 2);
    g_autoptr(JSCValue) arguments = jsc_value_object_get_property_at_index(value, 3);
    g_autofree char* serviceName = jsc_value_to_string(service);
    g_autofree char* actionName = jsc_value_to_string(action);
    second = jsc_value_object_get_property_at_index(arguments, 0);
  } else {
    second = jsc_value_object_get_property_at_index(value, 1);
  }
  if (!bridgeShape && jsc_value_is_string(first)) {
    g_autofree char* kind = jsc_value_to_string(first);
    if (!strcmp(kind, "report")) {
      g_autofree char* text = jsc_value_to_string(second);
      fprintf(stderr, "console: %s\n", text);
      fflush(stderr);
    }
  } else {
    g_autofree char* id = jsc_value_to_json(first, 0);
    g_autofree char* argument = jsc_value_to_json(second, 0);
    std::string script = "cb(";
    script += id ? id : "null";
    script += ",";
    script += argument ? argument : "null";
    script += ")";
    evaluate(view, script);
  }
}

void loadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  fprintf(stderr, "raw_webview: cannot load %s: %s\n", uri, error->message);
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: raw_webview PAGE_FILE\n");
    return 2;
  }
  g_autoptr(GFile) file = g_file_new_for_commandline_arg(argv[1]);
  g_autofree char* uri = g_file_get_uri(file);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_signal_connect(content, "script-message-received::raw", G_CALLBACK(messageReceived), view);
  webkit_user_content_manager_register_script_message_handler(content, "raw");
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), nullptr);

  gWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(gWindow), 390, 844);
  gtk_container_add(GTK_CONTAINER(gWindow), GTK_WIDGET(view));
  g_signal_connect(gWindow, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_widget_show_all(gWindow);

  webkit_web_view_load_uri(view, uri);
  gtk_main();
  return 0;
}
