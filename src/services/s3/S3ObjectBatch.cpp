#include "services/s3/S3ObjectBatch.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace {

struct Batch
{
    qsizetype count = 0;
    S3ObjectBatch::Job job;
    S3ObjectBatch::Check beforeEach;
    qsizetype next = 0;
    std::exception_ptr failure;
};

// One of the batch's lanes: takes the next job until none is left or one failed.
QCoro::Task<> lane(std::shared_ptr<Batch> batch)
{
    while (!batch->failure && batch->next < batch->count) {
        try {
            if (batch->beforeEach)
                batch->beforeEach();
            const qsizetype index = batch->next++;
            co_await batch->job(index);
        } catch (...) {
            if (!batch->failure)
                batch->failure = std::current_exception();
        }
    }
}

}

QCoro::Task<> S3ObjectBatch::run(qsizetype count, Job job, Check beforeEach, int limit)
{
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->job = std::move(job);
    batch->beforeEach = std::move(beforeEach);
    std::vector<QCoro::Task<>> lanes;
    const qsizetype width = std::clamp<qsizetype>(count, 0, std::max(limit, 1));
    lanes.reserve(size_t(width));
    for (qsizetype started = 0; started < width; ++started)
        lanes.push_back(lane(batch));
    // A lane never throws: awaiting them in turn waits for the last one.
    for (QCoro::Task<> &running : lanes)
        co_await std::move(running);
    if (batch->failure)
        std::rethrow_exception(batch->failure);
}
