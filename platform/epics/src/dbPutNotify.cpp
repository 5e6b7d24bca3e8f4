/*
 * Counts the holders of one put under a mutex and lets waiters through once the count is zero.
 */
#include "dbPutNotify.h"

#include <chrono>

namespace db {

void PutNotify::hold() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++holders_;
}

void PutNotify::release() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The count stops at zero, so one release too many cannot make it negative and block wait
        // for good.
        if (holders_ > 0) {
            --holders_;
        }
    }
    completed_.notify_all();
}

bool PutNotify::wait(double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return completed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                               [this] { return holders_ == 0; });
}

bool PutNotify::done() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return holders_ == 0;
}

}  // namespace db
