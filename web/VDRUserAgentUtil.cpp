/*
 * Finds the engine's default user agent and then answers from memory, with the user defaults as
 * the second source and the engine itself as the last. The stored text counts only while its
 * version key still matches, so a new build, system version or locale has it asked for again. The
 * lock runs its blocks one at a time: acquireLock starts a block or queues it, and the holder must
 * call releaseLock, since nothing else starts the next one.
 */
#include "web/VDRUserAgentUtil.h"

#include <deque>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/webkit/UserAgent.h"
#include "platform/webkit/WebView.h"
#include "web/SynchronousEvaluateJavaScript.h"

namespace web {

using platform::foundation::Log;
using platform::foundation::NotificationCenter;
using platform::foundation::UserDefaults;

namespace {

// Process-wide state, used on the main thread only.
std::optional<std::string> cachedOriginalUserAgent;
std::deque<VDRUserAgentUtil::LockBlock>* pendingLockBlocks = nullptr;
long currentLockToken = 0;
long nextLockToken = 0;

platform::foundation::Subscription gLocaleSubscription;

}  // namespace

std::string VDRUserAgentUtil::versionKey() {
  auto& bundle = platform::foundation::Bundle::mainBundle();
  auto build = bundle.objectForInfoDictionaryKey("CFBundleVersion");
  // A build held as a JSON number becomes text, so 42 gives "42"; a missing one gives "(null)".
  std::string buildText = build.is_string() ? build.get<std::string>() : (build.is_null() ? "(null)" : build.dump());
  auto& device = platform::ui::Device::currentDevice();
  return buildText + " " + device.model() + " " + device.systemVersion() + " " +
         platform::foundation::Locale::currentLocaleIdentifier();
}

std::optional<std::string> VDRUserAgentUtil::originalUserAgent() {
  if (cachedOriginalUserAgent) return cachedOriginalUserAgent;

  // On a locale change it is enough to clear the cache: the next call builds a key with the new
  // locale, finds that it differs from the stored one and asks the engine again.
  gLocaleSubscription = NotificationCenter::defaultCenter().addObserverForName(
      platform::foundation::NSCurrentLocaleDidChangeNotification, nullptr, &VDRUserAgentUtil::onAppLocaleDidChange);

  std::string key = versionKey();
  auto& defaults = UserDefaults::standardUserDefaults();
  auto storedKey = defaults.stringForKey(kUserAgentVersionKey);
  auto storedAgent = defaults.stringForKey(kUserAgentKey);
  cachedOriginalUserAgent = storedAgent;

  if (!storedAgent || !storedKey || *storedKey != key) {
    // The engine tells its default user agent without a web process where it can; otherwise a
    // throw-away web view, never shown, tells it.
    cachedOriginalUserAgent = platform::webkit::defaultUserAgent();
    if (!cachedOriginalUserAgent) {
      auto sample = platform::webkit::WebView::create(platform::ui::RectZero);
      cachedOriginalUserAgent = stringByEvaluatingJavaScriptFromString(*sample, "navigator.userAgent");
    }
    defaults.setObject(cachedOriginalUserAgent ? nlohmann::json(*cachedOriginalUserAgent) : nlohmann::json(),
                       kUserAgentKey);
    defaults.setObject(key, kUserAgentVersionKey);
    defaults.synchronize();
  }
  return cachedOriginalUserAgent;
}

void VDRUserAgentUtil::onAppLocaleDidChange(const platform::foundation::Notification&) {
  // The cache belongs to the main thread: a notification from elsewhere clears it there.
  if (platform::foundation::isMainThread()) {
    cachedOriginalUserAgent.reset();
  } else {
    platform::foundation::DispatchQueue::main().async([] { cachedOriginalUserAgent.reset(); });
  }
}

void VDRUserAgentUtil::acquireLock(LockBlock block) {
  if (currentLockToken != 0) {
    if (!pendingLockBlocks) pendingLockBlocks = new std::deque<LockBlock>();
    pendingLockBlocks->push_back(std::move(block));
    return;
  }
  // Tokens start at 1, because 0 means that the lock is free. A first caller runs at once with 1;
  // a second one waits and gets 2 when the first releases.
  currentLockToken = ++nextLockToken;
  block(currentLockToken);
}

void VDRUserAgentUtil::releaseLock(long* lockToken) {
  if (!lockToken || *lockToken == 0) return;
  if (pendingLockBlocks && !pendingLockBlocks->empty()) {
    // The block leaves the queue and the lock gets its new token before the block runs, so an
    // acquireLock made inside it waits its turn.
    LockBlock next = std::move(pendingLockBlocks->front());
    pendingLockBlocks->pop_front();
    currentLockToken = ++nextLockToken;
    Log("Gave lock %ld", currentLockToken);
    next(currentLockToken);
  } else {
    currentLockToken = 0;
  }
  *lockToken = 0;
}

void VDRUserAgentUtil::setUserAgentLockToken(const std::optional<std::string>& value, long) {
  if (!value) return;
  UserDefaults::standardUserDefaults().registerDefaults({{"UserAgent", *value}});
}

void VDRUserAgentUtil::resetForTesting() {
  // Waiting blocks are dropped without being run, and the user defaults keep what they hold.
  cachedOriginalUserAgent.reset();
  if (pendingLockBlocks) pendingLockBlocks->clear();
  currentLockToken = 0;
  nextLockToken = 0;
}

}  // namespace web
