#ifndef FG_GRABBER_GS_H
#define FG_GRABBER_GS_H

#include <stddef.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/function.hpp>

#include "NDArray.h"
#include "epicsThread.h"
#include "fgFrameWatchdog.h"
#include "grb_runtime.h"
#include "tvx_grabber.h"

namespace fg {

/* The frame grabber with an acquisition thread that copies every picture out of DMA memory into
   an array of the driver's pool and queues it in a bounded local queue, and a delivery thread
   that hands the queued frames to a callback. Queued frames are pool memory.

   Every picture an acquisition takes is either delivered or counted lost (getNumLostImages): a
   picture that cannot be copied, a frame for which no buffer can be had, the oldest frame of a
   full queue, and frames a new start finds still waiting.

   startAcquire, stopAcquire and discardPendingFrames are called one at a time (the driver holds
   its port lock for each); stopAcquire may come from the delivery callback. */
class GrabberGS : public CTvx_grabber_GS {
  public:
    /* Called on the delivery thread, one call at a time, in the order the pictures were taken:
       frame is a UInt16 array of the frame size armed at the start, from the pool, which the
       grabber releases when the call returns (a callback that keeps it reserves it). A null
       frame follows the last one of a counted acquisition once every picture it asked for has
       been delivered or lost. The callback claims what it is handed (claimDelivery) before it
       publishes it. */
    typedef boost::function<int(NDArray* frame)> ProcessImageCallback;

    static const int ErrorBufManagerFlag = static_cast<int>(0xA0332001);
    static const int ErrorRuntimeWait = static_cast<int>(0xA0332005);
    static const size_t MinBufferSize = 10;
    static const size_t MaxBufferSize = 100000;

    /* Frames come from arrayPool, which outlives the grabber. */
    explicit GrabberGS(NDArrayPool* arrayPool);
    ~GrabberGS() override;

    bool setContinues(bool value);
    /* Drops what the previous acquisition left (discardPendingFrames), reads the armed frame
       size and starts an acquisition of imgNum pictures, or an endless one in continuous mode. */
    int startAcquire(frameindex_t imgNum);
    int startAcquire();
    /* Returns once the acquisition thread has ended its last pass; queued frames are still
       delivered. */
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
    /* Called on the acquisition thread with true when a picture finds no array in the pool,
       and with false when one finds an array again; set before the first acquisition. */
    typedef boost::function<void(bool withoutMemory)> FrameMemoryCallback;
    void registerFrameMemoryCallback(const FrameMemoryCallback& callback);
    /* True when what the callback has just been handed may be published; false when a start
       has discarded it in the meantime. The caller serialises the callback's claim with
       startAcquire and discardPendingFrames (the driver holds its port lock for both). */
    bool claimDelivery();
    /* Waits for the acquisition thread's last pass, then drops the frames of the last
       acquisition that no callback has claimed: those queued, and one handed to the callback.
       They are counted lost in that acquisition; returns how many. */
    size_t discardPendingFrames();
    /* Copies picture _currentPicNum into buff and checks that the camera did not write over it
       meanwhile; 0 or the SDK's error code. */
    DWORD grabSingle(WORD* buff);
    void processingImages();
    void processingLocalBuffer();
    /* Ends both threads and releases the frames still queued; the destructor calls it too. */
    void shutdown();

  protected:
    struct FrameRelease {
        void operator()(NDArray* frame) const { frame->release(); }
    };
    /* A reference to a frame, released when it goes. */
    typedef std::unique_ptr<NDArray, FrameRelease> FrameReference;

    int selectingDMABuffer();
    void prepareAcquire();
    int waitNextImage();
    int readImage(WORD* buff);
    void writelog(DWORD lev, TVX_HANDLE hdriver, const char* str, ...) override
        __attribute__((format(__printf__, 4, 5)));
    /* An array for the next frame, or NULL when the pool has none to give; the acquisition
       thread calls it. A subclass that overrides it calls shutdown() from its own destructor. */
    virtual NDArray* newFrame();

    epicsThreadId _thrImageAcquisition;
    epicsThreadId _thrImageProcessing;
    /* Shared by the threads without a lock; _exitRequested and _acquisition_processing change
       under _queueMutex as well, so that the delivery thread's wait sees every change. */
    std::atomic<size_t> _bufferSize;
    std::atomic<bool> _exitRequested;
    std::atomic<bool> _acquisition_processing;
    std::atomic<bool> _continuesMode;
    /* Used by the acquisition thread alone, like the frame size, _withoutFrameMemory,
       _cameraWaitTime and _watchdog; a start resets them only while that thread is parked. */
    frameindex_t _currentPicNum;
    frameindex_t _expectedPicNum;
    /* The frame size armed at the start. */
    volatile unsigned int _actualWidth;
    volatile unsigned int _actualHeight;
    /* The runtime wait's timeout and DMA memory (waitNextImage). */
    int _timeout;
    /* Pictures of this acquisition that were taken and not delivered. */
    std::atomic<size_t> _numLostImages;
    /* The last picture found no array. */
    bool _withoutFrameMemory;
    FrameMemoryCallback _frameMemoryCallback;
    /* The steps of taking a picture (TakeStep) that have failed in this acquisition and have
       been logged: each is logged once, the lost count tells how often it failed. */
    std::atomic<unsigned int> _failuresReported;
    dma_mem* _pMem;
    std::atomic<frameindex_t> _totalImgNumbers;
    clock_t _cameraWaitTime;
    std::atomic<clock_t> _minCameraWaitTime;
    std::atomic<clock_t> _maxCameraWaitTime;
    FrameWatchdog _watchdog;
    /* For the next start, on the caller's thread. */
    double _stallTimeout;

    /* Guards _queue, _processImageCallback and the hand-over state below; never held while
       waiting for a picture, copying or calling the callback. */
    std::mutex _queueMutex;
    /* Signalled when a frame is queued, the last picture is taken, a callback is registered,
       or the threads are to end. */
    std::condition_variable _queueChanged;
    /* FIFO of frames, oldest first. */
    std::deque<FrameReference> _queue;
    ProcessImageCallback _processImageCallback;

  private:
    enum TakeStep : unsigned int {
        StepFrameMemory = 1,
        StepDmaLength = 2,
        StepAddress = 4,
        StepExtraction = 8,
        StepOverwritten = 16
    };
    /* True the first time `step` fails in this acquisition. */
    bool firstFailure(unsigned int step);

    /* What the delivery thread hands to the callback next. */
    struct Handover {
        FrameReference frame;
        bool endOfAcquisition;
    };
    /* What the callback has been handed and has not claimed yet: nothing, a frame, the end of a
       counted acquisition, or either of them discarded by a start. */
    enum class Unclaimed { Nothing, Frame, End, Discarded };

    /* What one pass of the acquisition thread found. */
    enum class Pass {
        Taken,  /* the expected picture, copied and queued or counted lost */
        Waited, /* no picture within the wait's timeout */
        Refused /* the wait returned at once without a picture */
    };
    /* One pass of the acquisition thread: waits for the expected picture, copies it into a
       frame and queues it, or counts it lost. */
    Pass takeNextPicture(clock_t passTime);
    void updateWaitStatistics();
    /* Tells the frame memory callback when pictures stop or start finding an array, and logs
       the first picture of the acquisition that found none. */
    void frameMemoryFound(bool found);
    /* Appends a frame; a full queue drops its oldest frame and counts it lost. */
    void storeFrame(FrameReference frame);
    /* Marks the last picture of a counted acquisition taken, so that its end can be told. */
    void markAllPicturesTaken();
    /* Blocks until there is something to hand to the callback, or the threads are to end
       (then it returns no frame and no end). */
    Handover awaitHandover(ProcessImageCallback* callback);
    void finishHandover();
    /* An array of the armed frame size from the pool, or NULL; without a free array and without
       room the pool is not asked, since it could only refuse with a line of its own. */
    NDArray* allocateFrame();
    /* Leaves at least two free frame arrays of the armed size in the pool, and three arrays in
       all, with their memory touched, so that the pictures of a full-rate acquisition are not
       copied into memory the system has yet to map in. */
    void prepareFrameMemory();
    /* Suspends the acquisition thread until the next start. */
    void parkAcquisition();
    /* Waits until the acquisition thread has ended its last pass, so that a start's reset of
       the picture numbers is not advanced by that pass; returns at once while an acquisition
       runs, which has no last pass to wait for. */
    void waitAcquisitionParked();

    /* Guards _acquisitionParked: the acquisition thread is suspended or about to be. */
    std::mutex _parkedMutex;
    std::condition_variable _parkedChanged;
    bool _acquisitionParked;
    /* Guarded by _queueMutex, like the queue. */
    bool _allPicturesTaken;
    bool _endDelivered;
    Unclaimed _unclaimed;
    NDArrayPool* const _arrayPool;
};

}  // namespace fg

#endif
