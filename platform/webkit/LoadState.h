// The load state of a web view: where its current navigation stands, and whether a load it was
// asked for has yet to start. Plain C++, driven by the web view's load signals.
#pragma once

#include <utility>

#include "platform/webkit/Navigation.h"

namespace platform::webkit {

// The phase of a web view's current navigation.
//
//   None ──started──▶ Provisional ──committed──▶ Committed ──finished──▶ Finished
//                      │      │                     │
//                      │   time-out                 │
//                      │      ▼                     │
//                      │   TimingOut ──committed──▶ Committed
//                      │      │                     │
//                      └──────┴───────failed────────┴──────────────────▶ Failed
//
// `started` begins a new navigation from any phase. A finish after a failure (the engine reports
// both) leaves the navigation Failed; a failure in TimingOut is reported as a time-out.
enum class LoadPhase {
  None,         // no navigation has started yet
  Provisional,  // started; no page received yet
  TimingOut,    // provisional, and its request's time-out has stopped it: its failure is a time-out
  Committed,    // the page arrives and is shown
  Finished,     // the page and its resources are in
  Failed,       // ended with an error (reported once)
};

class LoadState {
 public:
  LoadPhase phase() const { return phase_; }
  const Navigation& current() const { return current_; }
  // The navigation that the next load asked for will be.
  Navigation next() const { return Navigation{nextIdentifier_ + 1}; }

  // A load was asked for (load a request, a file or a text). It stays awaited until a navigation
  // starts or the request is refused; the current navigation goes on meanwhile (a refused request
  // leaves the page that is loading alone).
  void requested() { awaited_ = true; }
  bool isAwaited() const { return awaited_; }
  // The navigation decision refused the main frame's request. True when a load asked for ends
  // with it: it never starts, and whoever waits for it is to be told.
  bool refused() { return std::exchange(awaited_, false); }

  // A navigation started: it becomes the current one.
  const Navigation& started() {
    awaited_ = false;
    current_ = Navigation{++nextIdentifier_};
    phase_ = LoadPhase::Provisional;
    return current_;
  }

  void committed() {
    if (phase_ == LoadPhase::Provisional || phase_ == LoadPhase::TimingOut) phase_ = LoadPhase::Committed;
  }

  // True when the finish is to be reported (the navigation has not failed).
  bool finished() {
    if (phase_ == LoadPhase::Failed) return false;
    phase_ = LoadPhase::Finished;
    return true;
  }

  struct Failure {
    bool afterCommit;  // the page had arrived: a failed navigation, not a failed provisional one
    bool timedOut;     // stopped by its request's time-out
  };
  Failure failed() {
    Failure failure{phase_ == LoadPhase::Committed || phase_ == LoadPhase::Finished, phase_ == LoadPhase::TimingOut};
    phase_ = LoadPhase::Failed;
    return failure;
  }

  // The time-out of `navigation`'s request has come. True when the navigation is to be stopped:
  // it is still the current one and has received no page.
  bool timeOut(const Navigation& navigation) {
    if (navigation.identifier != current_.identifier || phase_ != LoadPhase::Provisional) return false;
    phase_ = LoadPhase::TimingOut;
    return true;
  }

 private:
  LoadPhase phase_ = LoadPhase::None;
  Navigation current_;
  unsigned long nextIdentifier_ = 0;
  bool awaited_ = false;
};

}  // namespace platform::webkit
