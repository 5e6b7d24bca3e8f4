/*
 * Passes arrays from producers to one worker thread, which calls processor on each in the order
 * they were pushed. push takes a reference for the queue and the worker releases it after
 * processing, so an array stays reserved throughout. Both sides share the queued arrays and the
 * stopping flag under one mutex.
 */
#include "NDArrayQueue.h"

#include "errlog.h"

NDArrayQueue::NDArrayQueue(const std::string& threadName, unsigned int priority,
                           unsigned int stackSize, size_t capacity, Processor processor)
    : processor(std::move(processor)), capacity(capacity > 0 ? capacity : 1) {
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.priority = priority > 0 ? priority : epicsThreadPriorityMedium;
    opts.stackSize = stackSize > 0 ? stackSize : static_cast<unsigned int>(epicsThreadStackMedium);
    opts.joinable = 1;
    worker = epicsThreadCreateOpt(threadName.c_str(), runWorker, this, &opts);
    if (!worker) {
        // Without a worker nothing would empty the queue, so push must refuse arrays from the
        // start.
        stopping = true;
        errlogPrintf("NDArrayQueue: cannot create thread %s\n", threadName.c_str());
    }
}

NDArrayQueue::~NDArrayQueue() {
    stop();
}

bool NDArrayQueue::push(NDArray* pArray) {
    std::lock_guard<std::mutex> guard(mutex);
    if (stopping || arrays.size() >= capacity) {
        return false;
    }
    pArray->reserve();
    arrays.push_back(pArray);
    queued.notify_one();
    return true;
}

void NDArrayQueue::setCapacity(size_t newCapacity) {
    std::lock_guard<std::mutex> guard(mutex);
    capacity = newCapacity > 0 ? newCapacity : 1;
}

size_t NDArrayQueue::freeSlots() const {
    std::lock_guard<std::mutex> guard(mutex);
    // After setCapacity lowers the limit, more arrays than it allows may be queued; without the
    // test the subtraction would wrap.
    return arrays.size() < capacity ? capacity - arrays.size() : 0;
}

void NDArrayQueue::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
        queued.notify_one();
    }
    if (worker) {
        epicsThreadMustJoin(worker);
        worker = nullptr;
    }
}

void NDArrayQueue::runWorker(void* pQueue) {
    static_cast<NDArrayQueue*>(pQueue)->work();
}

void NDArrayQueue::work() {
    for (;;) {
        NDArray* pArray = nullptr;
        {
            std::unique_lock<std::mutex> guard(mutex);
            queued.wait(guard, [this] { return stopping || !arrays.empty(); });
            // Empty after the wait means stopping is set. Arrays still queued are processed first,
            // so stop returns only once they are done.
            if (arrays.empty()) {
                return;
            }
            pArray = arrays.front();
            arrays.pop_front();
        }
        // Runs unlocked so that push does not have to wait for it.
        processor(pArray);
        pArray->release();
    }
}
