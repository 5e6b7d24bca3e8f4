#ifndef INC_dbChangeSignal_H
#define INC_dbChangeSignal_H

#include <condition_variable>
#include <functional>
#include <mutex>

namespace db {

/* Wakes the threads that wait for a record value to change. */
class ChangeSignal {
  public:
    void notify();
    /* Waits until ready() holds or the timeout passes; ready() runs under the signal's lock. */
    bool waitUntil(double timeoutSeconds, const std::function<bool()>& ready);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace db

#endif
