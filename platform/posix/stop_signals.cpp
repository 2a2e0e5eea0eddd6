#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "threads/os_thread.h"

namespace mervane {

void WatchStopSignals(std::function<void()> onStop) {
  // A closed output pipe or a read of the terminal from the background must
  // not stop a long-running agent: the write or read fails instead.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);

  // Blocked here, and so in every thread started later; only the watcher
  // takes them, with sigwait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The terminal or the session that started it has ended.
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  StartOsThread(
      [set, onStop = std::move(onStop)] {
        for (;;) {
          int signal = 0;
          if (sigwait(&set, &signal) == 0) onStop();
        }
      },
      64 * 1024);
}

}  // namespace mervane
