// ending_signals.h - the signals that end a run, and holding them back.
//
// SIGINT, SIGQUIT, SIGTERM and SIGHUP end a run from outside. The listing
// holds them back while its file and its shell come into being, and the
// parent of several directories while a child comes into being, so that a
// signal never meets a half-made state.
#ifndef VARNABY_SUMMARY_ENDING_SIGNALS_H_
#define VARNABY_SUMMARY_ENDING_SIGNALS_H_

#include <csignal>

namespace summary {

inline constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

inline bool is_ending_signal(int signo) {
  for (const int ending : kEndingSignals) {
    if (signo == ending) return true;
  }
  return false;
}

inline sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signo : kEndingSignals) sigaddset(&set, signo);
  return set;
}

// Blocks the ending signals for its scope; the mask before comes back.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t held = ending_signals();
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

  // The mask the scope started with.
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

}  // namespace summary

#endif  // VARNABY_SUMMARY_ENDING_SIGNALS_H_
