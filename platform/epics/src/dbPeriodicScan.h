#ifndef INC_dbPeriodicScan_H
#define INC_dbPeriodicScan_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dbRecord.h"

namespace db {

/* The records of one SCAN period, processed in load order once a period by a thread of their
   own, as the real scan tasks do. The destructor stops and joins the thread. */
class PeriodicScan {
  public:
    PeriodicScan(double periodSeconds, std::vector<std::shared_ptr<Record>> records);
    ~PeriodicScan();

    PeriodicScan(const PeriodicScan&) = delete;
    PeriodicScan& operator=(const PeriodicScan&) = delete;

  private:
    void run();

    const double period_;
    const std::vector<std::shared_ptr<Record>> records_;
    /* Guards stopping_. */
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace db

#endif
