#ifndef INC_NDArrayQueue_H
#define INC_NDArrayQueue_H

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "NDArray.h"
#include "epicsThread.h"

/* A bounded queue of arrays with one worker thread that hands each to a processor. A queued array
   carries a reference of its own, released after processing. */
class NDArrayQueue {
  public:
    using Processor = std::function<void(NDArray* pArray)>;

    /* priority and stackSize 0 select the medium defaults. */
    NDArrayQueue(const std::string& threadName, unsigned int priority, unsigned int stackSize,
                 size_t capacity, Processor processor);
    /* Processes what is queued, then stops and joins the worker. */
    ~NDArrayQueue();

    /* Reserves and queues pArray; false (nothing reserved) when the queue is full or stopped. */
    bool push(NDArray* pArray);
    /* At least 1; arrays already queued beyond a smaller capacity stay queued. */
    void setCapacity(size_t capacity);
    size_t freeSlots() const;
    void stop();

    NDArrayQueue(const NDArrayQueue&) = delete;
    NDArrayQueue& operator=(const NDArrayQueue&) = delete;

  private:
    static void runWorker(void* pQueue);
    void work();

    const Processor processor;
    mutable std::mutex mutex;
    std::condition_variable queued;
    /* Guarded by mutex. */
    std::deque<NDArray*> arrays;
    size_t capacity;
    bool stopping = false;
    /* Written by the constructor and stop() only; stop() is called from one thread. */
    epicsThreadId worker = nullptr;
};

#endif
