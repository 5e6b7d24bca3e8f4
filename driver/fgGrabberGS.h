#ifndef FG_GRABBER_GS_H
#define FG_GRABBER_GS_H

#include <stddef.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>

#include <boost/function.hpp>

#include "epicsMutex.h"
#include "epicsThread.h"
#include "fgFrameBufferPool.h"
#include "fgFrameWatchdog.h"
#include "grb_runtime.h"
#include "tvx_grabber.h"

namespace fg {

/* The frame grabber with an acquisition thread that copies every picture out of DMA memory into
   a bounded local queue, and a delivery thread that hands the queued frames to a callback. */
class GrabberGS : public CTvx_grabber_GS {
  public:
    typedef boost::function<int(WORD* image, size_t size)> ProcessImageCallback;

    static const int ErrorBufManagerFlag = static_cast<int>(0xA0332001);
    static const int ErrorRuntimeWait = static_cast<int>(0xA0332005);
    static const size_t MinBufferSize = 10;
    static const size_t MaxBufferSize = 100000;

    GrabberGS();
    ~GrabberGS() override;

    bool setContinues(bool value);
    int startAcquire(frameindex_t imgNum);
    int startAcquire();
    int stopAcquire();
    size_t setBufferSize(int bufferSize);
    size_t getBufferSize();
    size_t getNumLostImages();
    /* Frames waiting in the local queue for the delivery thread. */
    size_t getNumQueuedImages();
    clock_t getMinCameraWaitTime();
    clock_t getMaxCameraWaitTime();
    int registerCallback(const ProcessImageCallback& processImageCallback);
    /* The callback of the frame watchdog; set before the first acquisition. */
    void registerStallCallback(const FrameWatchdog::StallCallback& callback);
    /* Seconds without a frame after which the next acquisitions report a stall; 0: none
       (frames come on triggers). Takes effect at the next start. */
    void setStallTimeout(double seconds);
    DWORD grabSingle(WORD* buff);
    void processingImages();
    void processingLocalBuffer();
    /* Ends both threads and releases the frames still queued; the destructor calls it too. */
    void shutdown();

  protected:
    int selectingDMABuffer();
    void prepareAcquire();
    int waitNextImage();
    int readImage(WORD* buff);
    void writelog(DWORD lev, TVX_HANDLE hdriver, const char* str, ...) override
        __attribute__((format(__printf__, 4, 5)));
    /* A buffer for the next frame, or NULL when none can be had; the acquisition thread calls
       it. A subclass that overrides it calls shutdown() from its own destructor. */
    virtual WORD* newFrameBuffer();

    epicsThreadId _thrImageAcquisition;
    epicsThreadId _thrImageProcessing;
    std::atomic<size_t> _bufferSize;
    std::atomic<bool> _exitRequested;
    std::atomic<bool> _acquisition_processing;
    std::atomic<bool> _continuesMode;
    /* Acquisition thread only. */
    frameindex_t _currentPicNum;
    frameindex_t _expectedPicNum;
    volatile unsigned int _actualWidth;
    volatile unsigned int _actualHeight;
    int _timeout;
    /* Frames dropped in this acquisition: by the full queue, or for want of a buffer. */
    std::atomic<size_t> _numLostImages;
    /* A buffer allocation failed in this acquisition and has been logged. */
    std::atomic<bool> _allocationFailureReported;
    size_t _rawDataSize;
    /* Guarded by _callbackMutex: registration may overlap the delivery thread's first pass. */
    ProcessImageCallback _processImageCallback;
    dma_mem* _pMem;
    epicsMutex* _queueLock;
    /* Guarded by _queueLock. */
    std::queue<WORD*> _queue;
    std::atomic<frameindex_t> _totalImgNumbers;
    clock_t _cameraWaitTime;
    std::atomic<clock_t> _minCameraWaitTime;
    std::atomic<clock_t> _maxCameraWaitTime;
    /* Armed by each start while the acquisition thread is parked; that thread's otherwise. */
    FrameWatchdog _watchdog;
    double _stallTimeout;

  private:
    struct FrameRelease {
        FrameBufferPool* pool;
        void operator()(WORD* buffer) const { pool->give(buffer); }
    };
    /* A frame buffer of _framePool, given back when released. */
    typedef std::unique_ptr<WORD, FrameRelease> FrameBuffer;

    /* One pass of the acquisition thread: wait for the expected picture, copy it, queue it. */
    void takeNextPicture(clock_t passTime);
    void updateWaitStatistics();
    /* Appends a frame; a full queue drops its oldest frame and counts it lost. */
    void storeFrame(FrameBuffer frame);
    FrameBuffer takeOldestFrame();
    bool hasQueuedFrames();
    /* Suspends the acquisition thread; a frame queued by its last pass wakes the delivery
       thread, which may have parked already. */
    void parkAcquisition();
    /* A start waits for the last pass of the previous acquisition to end, so that the picture
       numbers it resets are not advanced by that pass. */
    void waitAcquisitionParked();
    ProcessImageCallback registeredCallback();
    FrameBuffer frameBuffer(WORD* buffer);

    /* Guards _acquisitionParked: the acquisition thread is suspended or about to be. */
    std::mutex _parkedMutex;
    std::condition_variable _parkedChanged;
    bool _acquisitionParked;
    std::mutex _callbackMutex;
    /* Frame buffers of _actualWidth x _actualHeight pixels; its short free list is emptied
       whenever the delivery thread parks. */
    FrameBufferPool _framePool;
};

}  // namespace fg

#endif
