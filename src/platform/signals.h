#pragma once

namespace vexlar {

// Window mode ends when the user interrupts it (Ctrl+C), the system asks it to
// end (SIGTERM on Linux), or its console is closed, logged off or shut down
// (Windows). BlockTermination runs first, before any thread starts, so that
// only WaitForTermination's thread takes the request; WaitForTermination then
// returns once one arrives.
void BlockTermination();
void WaitForTermination();

}  // namespace vexlar
