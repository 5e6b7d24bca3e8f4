#ifndef INC_NDArraySink_H
#define INC_NDArraySink_H

#include <stddef.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NDArray.h"
#include "asynPortDriver.h"

class NDArrayAttachment;

/* A plug-in for tests and benchmarks: attaches to a driver's NDArrayData callbacks and records
   each frame in the driver's calling thread. It holds no NDArray reference after a callback. */
class NDArraySink {
  public:
    struct Frame {
        int uniqueId;
        double timeStamp;
        epicsTimeStamp epicsTS;
        /* Name and value of each attribute; numbers as "%.17g" of their double value. */
        std::map<std::string, std::string> attributes;
        NDDataType_t dataType;
        int ndims;
        size_t dims[ND_ARRAY_MAX_DIMS];
        std::vector<unsigned char> data; /* empty unless kept */
    };

    /* keepData: copies of the data of up to this many most recent frames are kept */
    explicit NDArraySink(asynPortDriver* driver, int addr = 0, size_t keepData = 0);
    ~NDArraySink(); /* detaches */

    size_t count() const; /* frames received */
    bool waitForCount(size_t n, double timeoutSeconds);
    std::vector<Frame> frames() const; /* every frame received, in order (data if kept) */
    void stall(bool on); /* on: callbacks block in the driver's thread until stall(false) */
    bool waitStalled(double timeoutSeconds); /* a callback is blocked right now */
    void clear();

    NDArraySink(const NDArraySink&) = delete;
    NDArraySink& operator=(const NDArraySink&) = delete;

  private:
    void receive(NDArray* pArray);

    const size_t keepData;
    mutable std::mutex mutex;
    std::condition_variable changed;
    /* Guarded by mutex. */
    std::vector<Frame> received;
    bool stalling = false;
    int stalledCallbacks = 0;
    /* Last member: detached first on destruction. */
    std::unique_ptr<NDArrayAttachment> attachment;
};

#endif
