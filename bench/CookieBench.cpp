// How long the cookie service takes for many cookies at once, through its page actions, with the
// store's file written out (the write that follows a change is part of each figure):
// setting N new cookies, setting N that replace N of the same names, and clearing N.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../tests/support/RecordingDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "web/VDRCookieMaster.h"

using nlohmann::json;
using platform::foundation::HTTPCookieStorage;
using platform::shell::BridgeCommand;

namespace {

// Gives a benchmark a cookie service whose shared store writes to a temporary folder, and removes
// that folder at the end. The store is one for the whole process, so two of these must not be
// alive at once.
class Service {
 public:
  Service() {
    platform::foundation::markMainThread();
    // The process id keeps runs that happen at the same time in separate folders.
    dir_ = std::filesystem::temp_directory_path() / ("vdr-cookie-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    store().setStorePath((dir_ / "cookies.txt").string());
    service_->setCommandDelegate(delegate_);
  }
  ~Service() {
    // The path is changed before the folder is deleted, so that the store no longer points into
    // it.
    store().setStorePath("");
    std::filesystem::remove_all(dir_);
  }
  static HTTPCookieStorage& store() { return HTTPCookieStorage::sharedHTTPCookieStorage(); }
  void call(const std::string& action, json args) {
    service_->performAction(action, *BridgeCommand::fromJson(json{"Cookies1", "Cookies", action, std::move(args)}));
  }
  // Sends all cookies in one action, named cookie0 up to count - 1. The names repeat from call to
  // call, so a second call replaces unless the cookies were cleared between. Building the entries
  // counts towards the time wherever the timer is running.
  void set(int64_t count, const std::string& value) {
    json entries = json::object();
    for (int64_t i = 0; i < count; ++i) entries["cookie" + std::to_string(i)] = value;
    call("setCookies", {"http://example.org/", entries});
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<testsupport::RecordingDelegate> delegate_ = std::make_shared<testsupport::RecordingDelegate>();
  std::shared_ptr<web::VDRCookieMaster> service_ = std::make_shared<web::VDRCookieMaster>();
};

void SetNewCookies(benchmark::State& state) {
  Service s;
  for (auto _ : state) {
    state.PauseTiming();
    // Without this untimed clearing, later rounds would replace cookies instead of adding them.
    // Synchronizing before the timer resumes keeps the clearing's write out of the figure.
    s.call("clearCookies", json::array());
    Service::store().synchronize();
    state.ResumeTiming();
    s.set(state.range(0), "value");
    Service::store().synchronize();
  }
}

void ReplaceCookies(benchmark::State& state) {
  Service s;
  s.set(state.range(0), "first");
  Service::store().synchronize();
  int round = 0;
  for (auto _ : state) {
    // The counter gives every round a new value, round1, then round2, so a replacement really
    // changes the cookies.
    s.set(state.range(0), "round" + std::to_string(++round));
    Service::store().synchronize();
  }
}

// The reverse of SetNewCookies: filling and its write are untimed, clearing and its write are
// timed.
void ClearCookies(benchmark::State& state) {
  Service s;
  for (auto _ : state) {
    state.PauseTiming();
    s.set(state.range(0), "value");
    Service::store().synchronize();
    state.ResumeTiming();
    s.call("clearCookies", json::array());
    Service::store().synchronize();
  }
}

}  // namespace

// The tenfold step shows how the cost grows: about ten times the time means linear, about a
// hundred times means quadratic.
BENCHMARK(SetNewCookies)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceCookies)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ClearCookies)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
