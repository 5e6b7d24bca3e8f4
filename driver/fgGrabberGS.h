#ifndef FG_GRABBER_GS_H
#define FG_GRABBER_GS_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/function.hpp>

#include "NDArray.h"
#include "epicsThread.h"
#include "fgFirstFailures.h"
#include "fgFrameWatchdog.h"
#include "fgGrabberBoard.h"

namespace fg {

/* The frame pipeline of a grabber board: an acquisition thread that copies every picture of the
   board into an array of the driver's pool and queues it in a bounded local queue, and a delivery
   thread that hands the queued frames to a callback. Queued frames are pool memory.

   Every picture an acquisition takes is either delivered or counted lost (getNumLostImages): a
   picture that cannot be copied, a frame for which no buffer can be had, the oldest frame of a
   full queue, and frames discarded before a start.

   startAcquire, stopAcquire and discardPendingFrames are called one at a time (the driver holds
   its port lock for each); stopAcquire may come from the delivery callback. */
class GrabberGS {
  public:
    /* Called on the delivery thread, one call at a time, in the order the pictures were taken:
       frame is a UInt16 array of the frame size of the start, from the pool, which the grabber
       releases when the call returns (a callback that keeps it reserves it). A null frame follows
       the last one of a counted acquisition once every picture it asked for has been delivered or
       lost. The callback claims what it is handed (claimDelivery) before it publishes it. */
    typedef boost::function<int(NDArray* frame)> ProcessImageCallback;

    static const size_t MinBufferSize = 10;
    static const size_t MaxBufferSize = 100000;

    /* Frames come from arrayPool, which outlives the grabber, pictures from board. */
    GrabberGS(NDArrayPool* arrayPool, std::unique_ptr<GrabberBoard> board);
    virtual ~GrabberGS();

    GrabberGS(const GrabberGS&) = delete;
    GrabberGS& operator=(const GrabberGS&) = delete;

    /* The board, for its configuration while no acquisition runs. */
    GrabberBoard& board();

    void setContinues(bool value);
    /* Starts an acquisition of `pictures` frames of `size`, the board's frame size in force, or
       an endless one in continuous mode. What the previous acquisition left must have been
       dropped first (discardPendingFrames): a start does not drop it. */
    int startAcquire(frameindex_t pictures, FrameSize size);
    /* Returns once the acquisition thread has ended its last pass; queued frames are still
       delivered. */
    int stopAcquire();
    size_t setBufferSize(int bufferSize);
    size_t getBufferSize();
    size_t getNumLostImages();
    /* Frames waiting in the local queue for the delivery thread. */
    size_t getNumQueuedImages();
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

    /* An array for the next frame, or NULL when the pool has none to give; the acquisition
       thread calls it. A subclass that overrides it calls shutdown() from its own destructor. */
    virtual NDArray* newFrame();

    /* Guards _queue, _processImageCallback and the hand-over state below; never held while
       waiting for a picture, copying or calling the callback. */
    std::mutex _queueMutex;
    /* FIFO of frames, oldest first. */
    std::deque<FrameReference> _queue;
    ProcessImageCallback _processImageCallback;

  private:
    /* A failure of the pipeline's own that is logged once per acquisition. */
    static const unsigned int FailureFrameMemory = 1;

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
    /* One pass of the acquisition thread: waits for the next picture, copies it into a frame and
       queues it, or counts it lost. */
    Pass takeNextPicture();
    /* Tells the frame memory callback when pictures stop or start finding an array, and logs
       the first picture of the acquisition that found none. */
    void frameMemoryFound(bool found, frameindex_t picture);
    /* Appends a frame; a full queue drops its oldest frame and counts it lost. */
    void storeFrame(FrameReference frame);
    /* Marks the last picture of a counted acquisition taken, so that its end can be told. */
    void markAllPicturesTaken();
    /* Blocks until there is something to hand to the callback, or the threads are to end
       (then it returns no frame and no end). */
    Handover awaitHandover(ProcessImageCallback* callback);
    void finishHandover();
    /* An array of the frame size of the start from the pool, or NULL; without a free array and
       without room the pool is not asked, since it could only refuse with a line of its own. */
    NDArray* allocateFrame();
    /* Leaves at least two free frame arrays of the start's size in the pool, and three arrays in
       all, with their memory touched, so that the pictures of a full-rate acquisition are not
       copied into memory the system has yet to map in. */
    void prepareFrameMemory();
    /* Suspends the acquisition thread until the next start. */
    void parkAcquisition();
    /* Waits until the acquisition thread has ended its last pass, so that a start's reset of
       the picture numbers is not advanced by that pass; returns at once while an acquisition
       runs, which has no last pass to wait for. */
    void waitAcquisitionParked();

    const std::unique_ptr<GrabberBoard> _board;
    NDArrayPool* const _arrayPool;
    epicsThreadId _thrImageAcquisition;
    epicsThreadId _thrImageProcessing;
    /* Shared by the threads without a lock; _shutdownRequested and _acquisition_processing change
       under _queueMutex as well, so that the delivery thread's wait sees every change. */
    std::atomic<size_t> _bufferSize;
    /* True once the threads are to end. */
    std::atomic<bool> _shutdownRequested;
    std::atomic<bool> _acquisition_processing;
    std::atomic<bool> _continuesMode;
    std::atomic<frameindex_t> _totalImgNumbers;
    /* Used by the acquisition thread alone, like _withoutFrameMemory and _watchdog; a start sets
       them only while that thread is parked. */
    FrameSize _frameSize;
    /* The next picture to wait for, from 1. */
    frameindex_t _nextPicture;
    /* Pictures of this acquisition that were taken and not delivered. */
    std::atomic<size_t> _numLostImages;
    /* The last picture found no array. */
    bool _withoutFrameMemory;
    FrameMemoryCallback _frameMemoryCallback;
    FirstFailures _failures;
    FrameWatchdog _watchdog;
    /* For the next start, on the caller's thread. */
    double _stallTimeout;

    /* Signalled when a frame is queued, the last picture is taken, a callback is registered,
       or the threads are to end. */
    std::condition_variable _queueChanged;
    /* Guarded by _queueMutex, like the queue. */
    bool _allPicturesTaken;
    bool _endDelivered;
    Unclaimed _unclaimed;

    /* Guards _acquisitionParked: the acquisition thread is suspended or about to be. */
    std::mutex _parkedMutex;
    std::condition_variable _parkedChanged;
    bool _acquisitionParked;
};

}  // namespace fg

#endif
