// C++ values and closures handed to C callbacks (platform/glib/Closure.h): each is freed once,
// when its callback will run no more.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/glib/Closure.h"
#include "platform/glib/GRef.h"

namespace {

using namespace platform::glib;

TEST(Closure, BoxedValuesAndClosuresAreFreedWhenTheirCallbackEnds) {
  // A boxed value lives as long as the GLib value that took it.
  auto text = std::make_shared<std::string>("boxed");
  std::weak_ptr<std::string> watchText = text;
  auto owned = box(std::move(text));
  GVariantPtr variant(g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, (*owned.value)->c_str(), (*owned.value)->size() + 1, TRUE, owned.destroy, owned.data())));
  EXPECT_STREQ(g_variant_get_string(variant.get(), nullptr), "boxed");
  EXPECT_FALSE(watchText.expired());
  variant.reset();
  EXPECT_TRUE(watchText.expired());

  // A signal's closure runs for each emission and is freed when the handler is disconnected.
  auto cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watchSignal = kept;
  int emissions = 0;
  GCancellable* emitter = nullptr;
  gulong id = connectClosure<void(GCancellable*)>(cancellable.get(), "cancelled",
                                                  [kept, &emissions, &emitter](GCancellable* c) {
                                                    ++emissions;
                                                    emitter = c;
                                                  });
  kept.reset();
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(emissions, 1);
  EXPECT_EQ(emitter, cancellable.get());
  EXPECT_FALSE(watchSignal.expired());
  g_signal_handler_disconnect(cancellable.get(), id);
  EXPECT_TRUE(watchSignal.expired());

  // An asynchronous call's closure runs once, with the call's source and result, and is freed after.
  auto source = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watchCall = token;
  int calls = 0;
  GObject* seenSource = nullptr;
  gboolean value = FALSE;
  auto call = onceAsync([token, &calls, &seenSource, &value](GObject* from, GAsyncResult* result) {
    ++calls;
    seenSource = from;
    value = g_task_propagate_boolean(G_TASK(result), nullptr);
  });
  token.reset();
  {
    auto task = GRef<GTask>::adopt(g_task_new(source.get(), nullptr, call.callback, call.data));
    g_task_return_boolean(task.get(), TRUE);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watchCall.expired() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(watchCall.expired());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenSource, source.get());
  EXPECT_TRUE(value);
}

}  // namespace
