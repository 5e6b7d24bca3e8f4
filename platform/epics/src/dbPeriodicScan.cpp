/*
 * Processes a fixed list of records at a steady rate on its own thread, from construction until
 * the destructor sets stopping_ and wakes it.
 */
#include "dbPeriodicScan.h"

#include <chrono>

namespace db {

PeriodicScan::PeriodicScan(double periodSeconds, std::vector<std::shared_ptr<Record>> records)
    : period_(periodSeconds), records_(std::move(records)), thread_([this] { run(); }) {}

PeriodicScan::~PeriodicScan() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PeriodicScan::run() {
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(period_));
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        // Unlocked while the records process, so the destructor can set stopping_ during a pass;
        // it is seen once the pass ends.
        lock.unlock();
        for (const std::shared_ptr<Record>& record : records_) {
            record->process(nullptr);
        }
        lock.lock();
        // Counted from the last deadline, not from now, so processing time adds no drift; after a
        // late pass the next follows sooner.
        next += period;
    }
}

}  // namespace db
