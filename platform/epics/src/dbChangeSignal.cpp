/*
 * Lets threads sleep on a condition variable until a predicate holds, testing it again after each
 * notify.
 */
#include "dbChangeSignal.h"

#include <chrono>

namespace db {

// Passing through the mutex keeps a notify from falling between a waiter's test of ready() and its
// sleep, where it would be lost.
void ChangeSignal::notify() {
    { std::lock_guard<std::mutex> guard(mutex_); }
    changed_.notify_all();
}

bool ChangeSignal::waitUntil(double timeoutSeconds, const std::function<bool()>& ready) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives the result of a last ready() at the deadline, not merely "timed out".
    return changed_.wait_until(lock, deadline, ready);
}

}  // namespace db
