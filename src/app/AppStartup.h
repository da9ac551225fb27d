#pragma once

#include <functional>

class CorvanthelApp;

// The program from its start to its quit, the same for the process and for
// the tests that check the first window: the program's name, version and
// icon, the application's start-up steps, the first window, the event loop.
namespace AppStartup {

// Told once the first window is open, before the event loop runs.
using Started = std::function<void(CorvanthelApp &)>;

// Needs the QApplication; returns the event loop's exit code.
int run(const Started &started = {});

}
