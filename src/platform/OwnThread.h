#pragma once

#include <functional>

// Runs the job on a new thread that nobody waits for, for work that may get
// stuck in a file-system call (a dead mount): whoever wants its result can
// stop waiting, and the thread ends whenever the call returns. The job must
// hold what it uses by value or shared ownership. False, with the job not
// run, when no thread can be made.
bool runOnOwnThread(std::function<void()> job);
