#pragma once

#include <QCoroTask>

#include <functional>

// Runs one job per object of a batch (a folder's files, a folder's keys to
// delete) with a few of them at once. Small objects cost round trips, not
// bandwidth: one request at a time leaves the connection idle while each
// answer travels, and the network layer keeps this many connections to one
// host open at once, so more would only queue.
namespace S3ObjectBatch {

inline constexpr int requestsAtOnce = 6;

using Job = std::function<QCoro::Task<>(qsizetype index)>;
// Called before each job starts; throws to stop the batch (a cancellation, a closed session).
using Check = std::function<void()>;

// Starts jobs 0 … count-1 in order, at most `limit` running at a time. The
// first failure, of a job or of `beforeEach`, ends the starting; the jobs
// already running finish, and then that failure is thrown. Runs on the
// calling thread; the jobs' awaits are what overlaps.
QCoro::Task<> run(qsizetype count, Job job, Check beforeEach = {}, int limit = requestsAtOnce);

}
