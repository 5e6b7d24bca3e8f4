#ifndef INC_dbPutNotify_H
#define INC_dbPutNotify_H

#include <condition_variable>
#include <mutex>

namespace db {

/* The completion of one put with completion: the processing the put starts holds it, and so
   does every busy record that the processing leaves busy; it completes when all let go. */
class PutNotify {
  public:
    void hold();
    void release();
    bool wait(double timeoutSeconds);
    bool done() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable completed_;
    /* The processing of the put itself holds from the start. */
    int holders_ = 1;
};

}  // namespace db

#endif
