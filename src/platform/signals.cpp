#include "platform/signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace vexlar {

#ifdef _WIN32
namespace {

// Set by the console's control handler. An event of the system's, not
// std::binary_semaphore: with this toolchain (libstdc++ 12, no futexes on
// Windows) a semaphore's waiter can miss the release and wait for ever.
HANDLE terminationRequested() {
  static HANDLE requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return requested;
}

}  // namespace
#endif

void BlockTermination() {
#ifdef _WIN32
  (void)terminationRequested();
  SetConsoleCtrlHandler(
      [](DWORD event) -> BOOL {
        switch (event) {
          case CTRL_C_EVENT:
          case CTRL_BREAK_EVENT:
          case CTRL_CLOSE_EVENT:
          case CTRL_LOGOFF_EVENT:
          case CTRL_SHUTDOWN_EVENT:
            SetEvent(terminationRequested());
            // For a closed console the process ends when this returns: give
            // the waiting thread its moment to close the window first.
            if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(5000);
            return TRUE;
        }
        return FALSE;
      },
      TRUE);
#else
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

void WaitForTermination() {
#ifdef _WIN32
  WaitForSingleObject(terminationRequested(), INFINITE);
#else
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
#endif
}

}  // namespace vexlar
