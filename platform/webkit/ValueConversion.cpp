/*
 * Turns what WebKit hands back into the platform's own types, without keeping state. A navigation
 * type maps one to one, and unknown ones become Other. A script's outcome passes through one chain
 * of checks: error first, then no value, then string, number, boolean, and JSON for the rest.
 */
#include "platform/webkit/ValueConversion.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/JSONSerialization.h"
#include "platform/glib/GRef.h"
#include "platform/webkit/ErrorMapping.h"

namespace platform::webkit {

NavigationType navigationTypeFrom(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

// Below 1e15 a double holds whole numbers exactly, so 3.0 prints "3"; 0.1 takes the second path
// and prints "0.10000000000000001", which reads back as the same double.
std::string numberText(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

ScriptResult scriptResultFrom(JSCValue* value, const GError* error) {
  ScriptResult r;
  if (error) {
    r.error = errorFrom(error);
    return r;
  }
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return r;
  r.hasValue = true;
  if (jsc_value_is_string(value)) {
    r.isString = true;
    r.description = glib::takeString(jsc_value_to_string(value));
    r.json = r.description;
  } else if (jsc_value_is_number(value)) {
    double d = jsc_value_to_double(value);
    r.description = numberText(d);
    r.json = d;
  } else if (jsc_value_is_boolean(value)) {
    bool b = jsc_value_to_boolean(value);
    // Text and JSON differ for booleans: true gives the description "1" but the JSON value true.
    r.description = b ? "1" : "0";
    r.json = b;
  } else {
    // A value without a JSON form, such as a function, gives a null string: the description stays
    // empty and the JSON null, while hasValue remains true.
    glib::GCharPtr s(jsc_value_to_json(value, 0));
    r.description = s ? s.get() : "";
    if (s) r.json = foundation::JSONSerialization::readJSON(s.get()).value_or(nullptr);
  }
  return r;
}

}  // namespace platform::webkit
