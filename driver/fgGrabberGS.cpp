/*
 * Moves pictures from the board to a callback through two threads joined by a bounded queue. The
 * acquisition thread waits for the picture numbered next, copies it into a pool array and queues
 * it; the delivery thread takes the oldest frame and calls the callback without holding a lock.
 * _queueMutex covers the queue and the hand-over state, _parkedMutex the handshake by which a
 * start, a stop or a discard waits for the acquisition thread's last pass. Pending frames are
 * discarded before a start, which resets the lost count they belong to.
 */
#include "fgGrabberGS.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "utsDebug.h"

namespace fg {

namespace {

const unsigned int ThreadPriority = 50;
const int WaitForImageTimeout = 10;
const useconds_t PassPause = 500;
/* What an acquisition at full rate holds at once: the frame being taken, the one handed to the
   callback, and what the callback keeps published of the one before (that frame itself, or its
   conversion). At each start the pool is given that many arrays, at least two of them free frame
   arrays, so that no copy has to fault memory in: a copy into new memory takes several times as
   long, and a camera at full rate writes over the board's pictures meanwhile. */
const int ArraysAtFullRate = 3;
const size_t FreeFramesAtStart = 2;

void fgAcquisitionTask(void* drvPvt) {
    static_cast<GrabberGS*>(drvPvt)->processingImages();
}

void fgLocalBufferTask(void* drvPvt) {
    static_cast<GrabberGS*>(drvPvt)->processingLocalBuffer();
}

epicsThreadId createGrabberThread(const char* name, EPICSTHREADFUNC function, void* grabber) {
    // The last field makes the threads joinable, which shutdown() relies on.
    epicsThreadOpts opts = {ThreadPriority, epicsThreadGetStackSize(epicsThreadStackMedium), 1};
    return epicsThreadCreateOpt(name, function, grabber, &opts);
}

}  // namespace

GrabberGS::GrabberGS(NDArrayPool* arrayPool, std::unique_ptr<GrabberBoard> board)
    : _board(std::move(board)),
      _arrayPool(arrayPool),
      _thrImageAcquisition(nullptr),
      _thrImageProcessing(nullptr),
      _bufferSize(20),
      _shutdownRequested(false),
      _acquisition_processing(false),
      _continuesMode(false),
      _totalImgNumbers(0),
      _frameSize{0, 0},
      _nextPicture(1),
      _numLostImages(0),
      _withoutFrameMemory(false),
      _stallTimeout(0),
      _allPicturesTaken(false),
      _endDelivered(false),
      _unclaimed(Unclaimed::Nothing),
      _acquisitionParked(false) {
    _thrImageProcessing = createGrabberThread("LocalBufferProcessing", fgLocalBufferTask, this);
    _thrImageAcquisition = createGrabberThread("ImageAcquisitionTask", fgAcquisitionTask, this);
    if (_thrImageProcessing == nullptr || _thrImageAcquisition == nullptr) {
        // The destructor does not run when a constructor throws, so a thread that did start is
        // joined here.
        shutdown();
        throw std::runtime_error("Can't create the frame grabber threads.");
    }
}

GrabberGS::~GrabberGS() {
    shutdown();
    registerCallback(ProcessImageCallback());
}

void GrabberGS::shutdown() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _shutdownRequested = true;
        _acquisition_processing = false;
    }
    _queueChanged.notify_all();
    if (_thrImageAcquisition != nullptr) {
        epicsThreadResume(_thrImageAcquisition);
        epicsThreadMustJoin(_thrImageAcquisition);
        _thrImageAcquisition = nullptr;
    }
    if (_thrImageProcessing != nullptr) {
        epicsThreadMustJoin(_thrImageProcessing);
        _thrImageProcessing = nullptr;
    }
    /* Released without the lock, as every frame is: the pool has a lock of its own. */
    std::deque<FrameReference> queued;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        queued.swap(_queue);
    }
}

GrabberBoard& GrabberGS::board() {
    return *_board;
}

void GrabberGS::setContinues(bool value) {
    _continuesMode = value;
}

int GrabberGS::startAcquire(frameindex_t pictures, FrameSize size) {
    waitAcquisitionParked();
    _frameSize = size;
    prepareFrameMemory();
    _numLostImages = 0;
    _withoutFrameMemory = false;
    _failures.reset();
    _totalImgNumbers = _continuesMode ? -1 : pictures;
    _watchdog.arm(_stallTimeout);
    _nextPicture = 1;
    const int err = _board->start(_totalImgNumbers);
    if (err != 0) {
        return err;
    }
    {
        std::lock_guard<std::mutex> lock(_parkedMutex);
        // Cleared before the thread is resumed: cleared later, it could overwrite the mark of a
        // thread that has already parked again, and a stop would then wait for a park that never
        // comes.
        _acquisitionParked = false;
    }
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // Changed in one locked step: with _endDelivered cleared and the old _allPicturesTaken
        // still set, the delivery thread could tell an end for the new acquisition at once.
        _allPicturesTaken = false;
        _endDelivered = false;
        _acquisition_processing = true;
    }
    epicsThreadResume(_thrImageAcquisition);
    _queueChanged.notify_all();
    return 0;
}

int GrabberGS::stopAcquire() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // Cleared before the wait below, which returns at once while it is set; it also keeps
        // awaitHandover from telling the end of a stopped acquisition.
        _acquisition_processing = false;
    }
    _queueChanged.notify_all();
    const int status = _board->stop();
    waitAcquisitionParked();
    return status;
}

size_t GrabberGS::setBufferSize(int bufferSize) {
    // Compared as int, so that a negative size becomes the minimum instead of a huge unsigned
    // number: -1 and 5 give 10, 200000 gives 100000.
    if (bufferSize < static_cast<int>(MinBufferSize)) {
        _bufferSize = MinBufferSize;
    } else if (bufferSize > static_cast<int>(MaxBufferSize)) {
        _bufferSize = MaxBufferSize;
    } else {
        _bufferSize = static_cast<size_t>(bufferSize);
    }
    return _bufferSize;
}

size_t GrabberGS::getBufferSize() {
    return _bufferSize;
}

size_t GrabberGS::getNumLostImages() {
    return _numLostImages;
}

size_t GrabberGS::getNumQueuedImages() {
    std::lock_guard<std::mutex> lock(_queueMutex);
    return _queue.size();
}

void GrabberGS::registerStallCallback(const FrameWatchdog::StallCallback& callback) {
    _watchdog.setCallback(callback);
}

void GrabberGS::setStallTimeout(double seconds) {
    _stallTimeout = seconds;
}

void GrabberGS::registerFrameMemoryCallback(const FrameMemoryCallback& callback) {
    _frameMemoryCallback = callback;
}

// Frames stay queued while the callback is empty, and registering one wakes the delivery thread
// for them. A call already under way goes on with its own copy of the previous callback.
int GrabberGS::registerCallback(const ProcessImageCallback& processImageCallback) {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _processImageCallback = processImageCallback;
    }
    _queueChanged.notify_all();
    return 0;
}

bool GrabberGS::claimDelivery() {
    std::lock_guard<std::mutex> lock(_queueMutex);
    if (_unclaimed == Unclaimed::Discarded) {
        // The mark stays until finishHandover, so a repeated claim for the same hand-over is
        // refused too.
        return false;
    }
    _unclaimed = Unclaimed::Nothing;
    return true;
}

size_t GrabberGS::discardPendingFrames() {
    waitAcquisitionParked();
    std::deque<FrameReference> dropped;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        dropped.swap(_queue);
        count = dropped.size();
        // With three frames queued and a fourth handed over but unclaimed, the count is 4. A
        // discarded end is marked but not counted, and a frame already marked is not counted
        // again.
        if (_unclaimed == Unclaimed::Frame) {
            ++count;
        }
        if (_unclaimed != Unclaimed::Nothing) {
            _unclaimed = Unclaimed::Discarded;
        }
    }
    _numLostImages += count;
    return count;
}

void GrabberGS::processingImages() {
    while (!_shutdownRequested) {
        // For a count of 5 this turns true once the fifth picture has moved _nextPicture to 6. It
        // is also true before the first start (1 > 0), but no end is told then because
        // _acquisition_processing is false.
        const bool allTaken = !_continuesMode && _nextPicture > _totalImgNumbers;
        if (allTaken) {
            markAllPicturesTaken();
        }
        if (!_acquisition_processing || allTaken) {
            parkAcquisition();
            continue;
        }
        /* Only a wait that the board refused at once pauses, so that the thread does not spin on
           it; a wait that ran out its timeout has paused already, and the picture that comes
           just after it is taken at once. One behind the camera catches up. */
        if (takeNextPicture() == Pass::Refused) {
            usleep(PassPause);
        }
    }
    // Marked on the way out as well, so that a caller waiting for the last pass is not left
    // blocked when the thread ends.
    std::lock_guard<std::mutex> lock(_parkedMutex);
    _acquisitionParked = true;
    _parkedChanged.notify_all();
}

void GrabberGS::processingLocalBuffer() {
    for (;;) {
        ProcessImageCallback callback;
        const Handover next = awaitHandover(&callback);
        if (!next.frame && !next.endOfAcquisition) {
            return;
        }
        // Runs on a copy and without the lock, so the callback may itself call stopAcquire; next
        // keeps the frame referenced until the iteration ends.
        callback(next.frame.get());
        finishHandover();
    }
}

GrabberGS::Pass GrabberGS::takeNextPicture() {
    const frameindex_t picture = _nextPicture;
    const auto waitStart = std::chrono::steady_clock::now();
    if (_board->waitForPicture(picture, WaitForImageTimeout) != 0) {
        _watchdog.noFrame();
        const bool waitedOut = std::chrono::steady_clock::now() - waitStart >=
                               std::chrono::milliseconds(WaitForImageTimeout);
        return waitedOut ? Pass::Waited : Pass::Refused;
    }
    _watchdog.frameArrived();
    // Advanced before the copy, so a picture that fails is counted lost once and not tried again.
    ++_nextPicture;
    FrameReference frame(newFrame());
    frameMemoryFound(frame != nullptr, picture);
    if (frame &&
        _board->extract(picture, static_cast<epicsUInt16*>(frame->pData), _frameSize) == 0) {
        storeFrame(std::move(frame));
    } else {
        ++_numLostImages;
    }
    return Pass::Taken;
}

void GrabberGS::frameMemoryFound(bool found, frameindex_t picture) {
    // Only a change reaches the callback: of three misses followed by a hit, the first miss
    // reports true and the hit reports false.
    if (!found != _withoutFrameMemory) {
        _withoutFrameMemory = !found;
        if (_frameMemoryCallback) {
            _frameMemoryCallback(_withoutFrameMemory);
        }
    }
    if (!found && _failures.first(FailureFrameMemory)) {
        TVX_LOG(DbgError,
                "Can't allocate a frame buffer; picture %d and any further such pictures of this "
                "acquisition are dropped and counted as lost.",
                static_cast<int>(picture));
    }
}

void GrabberGS::storeFrame(FrameReference frame) {
    FrameReference dropped;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        if (_queue.size() >= _bufferSize) {
            dropped = std::move(_queue.front());
            _queue.pop_front();
            ++_numLostImages;
        }
        _queue.push_back(std::move(frame));
    }
    _queueChanged.notify_all();
}

void GrabberGS::markAllPicturesTaken() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        if (_allPicturesTaken) {
            return;
        }
        _allPicturesTaken = true;
    }
    _queueChanged.notify_all();
}

GrabberGS::Handover GrabberGS::awaitHandover(ProcessImageCallback* callback) {
    std::unique_lock<std::mutex> lock(_queueMutex);
    for (;;) {
        if (_shutdownRequested) {
            return Handover{FrameReference(), false};
        }
        if (_processImageCallback) {
            if (!_queue.empty()) {
                Handover next{std::move(_queue.front()), false};
                _queue.pop_front();
                // Set under the same lock as the removal, so a discard finds the frame either in
                // the queue or unclaimed and cannot miss it.
                _unclaimed = Unclaimed::Frame;
                *callback = _processImageCallback;
                return next;
            }
            // Reached only with an empty queue, so the end follows the last frame.
            if (_allPicturesTaken && !_endDelivered && _acquisition_processing) {
                _endDelivered = true;
                _unclaimed = Unclaimed::End;
                *callback = _processImageCallback;
                return Handover{FrameReference(), true};
            }
        }
        _queueChanged.wait(lock);
    }
}

void GrabberGS::finishHandover() {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _unclaimed = Unclaimed::Nothing;
}

void GrabberGS::parkAcquisition() {
    {
        std::lock_guard<std::mutex> lock(_parkedMutex);
        _acquisitionParked = true;
    }
    _parkedChanged.notify_all();
    epicsThreadSuspendSelf();
}

void GrabberGS::waitAcquisitionParked() {
    std::unique_lock<std::mutex> lock(_parkedMutex);
    _parkedChanged.wait(lock, [this] { return _acquisitionParked || _acquisition_processing; });
}

void GrabberGS::prepareFrameMemory() {
    std::vector<FrameReference> frames;
    // The frames are held until the return, so each round gets a different array. An empty pool
    // gets three; a pool that has three with two of them free is only asked for those two. A
    // refusal ends the preparation early without failing the start.
    while (frames.size() < FreeFramesAtStart || _arrayPool->getNumBuffers() < ArraysAtFullRate) {
        const int buffersBefore = _arrayPool->getNumBuffers();
        FrameReference frame(allocateFrame());
        if (!frame) {
            return;
        }
        if (_arrayPool->getNumBuffers() > buffersBefore) {
            memset(frame->pData, 0, frame->dataSize);
        }
        frames.push_back(std::move(frame));
    }
}

NDArray* GrabberGS::newFrame() {
    return allocateFrame();
}

NDArray* GrabberGS::allocateFrame() {
    const size_t frameBytes = size_t(_frameSize.width) * _frameSize.height * sizeof(epicsUInt16);
    const size_t limit = _arrayPool->getMaxMemory();
    // A limit of 0 means none. For 2048 x 2048 pixels a frame is 8388608 bytes; with two in use
    // and a limit of 20000000, a third would make 25165824, so NULL is returned. A free array lets
    // the pool be asked even at the limit.
    if (limit != 0 && _arrayPool->getNumFree() == 0 &&
        _arrayPool->getMemorySize() + frameBytes > limit) {
        return nullptr;
    }
    size_t dims[2] = {_frameSize.width, _frameSize.height};
    return _arrayPool->alloc(2, dims, NDUInt16, 0, nullptr);
}

}  // namespace fg
