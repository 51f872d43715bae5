// Creating the process's messaging context, from the own specifier and the
// command line ("-specifier" + specifier, or "-instance" + number), on the
// caller's thread or on a thread of its own; the time it took is kept under
// "SETUPTIME" in the background thread's key store. A set-up runs once for
// each start of the library: once its context is gone (the library ended)
// the next start sets up again; a set-up that made no context counts for
// good.
#pragma once

#include <atomic>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/thread.h"

namespace QvObjects {

class VortelTalkContext;

// Runs the set-up on a thread of its own.
class VortelTalkSetupThread : public Thread {
 public:
  explicit VortelTalkSetupThread(const char* ownSpecifier) : specifier_(ownSpecifier) {}

  int run() override;
  bool isFinished() const { return finished_.load(); }
  // Waits at most ms for the thread to end; true when it did.
  bool joinWithin(unsigned ms) { return joinFor(ms); }
  QoString error() const;

 private:
  QoString specifier_;
  QoString error_;
  std::atomic<bool> finished_{false};
};

// Runs the set-up on the calling thread; false when a set-up has already run
// or started, or when it failed (an own specifier that is not valid).
bool runSetupSync(const char* ownSpecifier);
// Starts the set-up thread; false when a set-up has already run or started.
bool startSetupAsync(const char* ownSpecifier);
// True while a set-up thread exists that has not finished.
bool isSetupRunning();
// Waits for a set-up thread to finish and then lets it go. False only when
// it did not end within the join limit. The set-up's own thread never
// waits for itself.
bool waitForSetup();
// The set-up itself: the context for the own specifier as the command line
// amends it, made current, with the command line under "LAUNCHPARAMS".
// error gets "INVALIDSPEC" when the own specifier is not valid.
void runSetup(const char* ownSpecifier, QoString& error);
// Rewrites "SETUPTIME" in the set-up context's thread.
void updateSetupTime();
// The context the set-up made, while it lives; null before.
VortelTalkContext* setupContext();
// Told by a context that goes away, so that nothing writes into it later.
// When it is the set-up's own context the library it started has ended, and
// the set-up is forgotten: the next start sets up again.
void forgetSetupContext(const VortelTalkContext* context);

// Forgets that a set-up ran (tests); a set-up thread still running is joined
// first.
void resetSetup();
// How long a waiter joins the set-up thread (tests shorten it).
void setSetupJoinLimitMs(unsigned ms);

}  // namespace QvObjects
