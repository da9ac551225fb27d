#pragma once

// Holds every fdatasync and fsync of the process while the test says so, as
// a slow or network home folder does: the functions of the same names in the
// test program stand in front of the C library's for Qt too. A held call
// waits until release() (or the bound of a test gone wrong), then syncs.
namespace SlowDiskSync {

void hold();
void release();
// How many calls are waiting inside a sync right now.
int callsInside();
// Whether the bound ended a hold the test never released.
bool boundReached();

}
