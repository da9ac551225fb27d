#pragma once

#include <QCoroTask>
#include <QtGlobal>

// The clock that keeps counting while the computer sleeps (CLOCK_BOOTTIME),
// for waits measured against the world rather than against the time the
// computer was awake.
namespace ContinuousClock {

// Nanoseconds since boot, suspends included.
qint64 now();

// For tests: now() reads this much later from here on, as after a suspend of
// that length. Waits already under way are not shortened.
void advanceForTesting(qint64 milliseconds);

// Ends once the time has passed on that clock: a wait begun before the
// computer slept ends when it wakes if its time has run out meanwhile.
// GUI thread (or any thread with an event loop).
QCoro::Task<> sleep(int milliseconds);

}
