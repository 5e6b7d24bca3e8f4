#include "fgGrabberGS.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <vector>

#include "utsDebug.h"

namespace fg {

namespace {

const unsigned int ThreadPriority = 50;
const int WaitForImageTimeout = 10;
const useconds_t PassPause = 500;
const int DmaLengthParameter = 5210;
const int BufManagerFirstDma = 0x2;
const int BufManagerSecondDma = 0x4;
const unsigned int SensorWidth = 2560;
const unsigned int SensorHeight = 2160;
const size_t LogTextSize = 200;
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
    epicsThreadOpts opts = {ThreadPriority, epicsThreadGetStackSize(epicsThreadStackMedium), 1};
    return epicsThreadCreateOpt(name, function, grabber, &opts);
}

}  // namespace

GrabberGS::GrabberGS(NDArrayPool* arrayPool)
    : _thrImageAcquisition(nullptr),
      _thrImageProcessing(nullptr),
      _bufferSize(20),
      _exitRequested(false),
      _acquisition_processing(false),
      _continuesMode(false),
      _currentPicNum(0),
      _expectedPicNum(1),
      _actualWidth(SensorWidth),
      _actualHeight(SensorHeight),
      _timeout(1000),
      _numLostImages(0),
      _withoutFrameMemory(false),
      _failuresReported(0),
      _pMem(nullptr),
      _totalImgNumbers(0),
      _cameraWaitTime(0),
      _minCameraWaitTime(std::numeric_limits<clock_t>::max()),
      _maxCameraWaitTime(0),
      _stallTimeout(0),
      _acquisitionParked(false),
      _allPicturesTaken(false),
      _endDelivered(false),
      _unclaimed(Unclaimed::Nothing),
      _arrayPool(arrayPool) {
    _thrImageProcessing = createGrabberThread("LocalBufferProcessing", fgLocalBufferTask, this);
    _thrImageAcquisition = createGrabberThread("ImageAcquisitionTask", fgAcquisitionTask, this);
    if (_thrImageProcessing == nullptr || _thrImageAcquisition == nullptr) {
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
        _exitRequested = true;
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

bool GrabberGS::setContinues(bool value) {
    _continuesMode = value;
    return value;
}

int GrabberGS::startAcquire(frameindex_t imgNum) {
    discardPendingFrames();
    unsigned int width = 0;
    unsigned int height = 0;
    int err = Get_actual_size(&width, &height, nullptr);
    if (err != 0) {
        TVX_LOG(DbgError, "Get_actual_size error 0x%x", static_cast<unsigned int>(err));
        return err;
    }
    _actualWidth = width;
    _actualHeight = height;
    prepareFrameMemory();
    _numLostImages = 0;
    _withoutFrameMemory = false;
    _failuresReported = 0;
    _totalImgNumbers = _continuesMode ? -1 : imgNum;
    _watchdog.arm(_stallTimeout);
    prepareAcquire();
    err = selectingDMABuffer();
    if (err != 0) {
        TVX_LOG(DbgError, "Error getting dma.");
        return err;
    }
    err = Start_Aquire(_totalImgNumbers);
    if (err != 0) {
        TVX_LOG(DbgError, "Start_Aquire error 0x%x", static_cast<unsigned int>(err));
        return err;
    }
    {
        std::lock_guard<std::mutex> lock(_parkedMutex);
        _acquisitionParked = false;
    }
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _allPicturesTaken = false;
        _endDelivered = false;
        _acquisition_processing = true;
    }
    epicsThreadResume(_thrImageAcquisition);
    _queueChanged.notify_all();
    return 0;
}

int GrabberGS::startAcquire() {
    setContinues(true);
    return startAcquire(-1);
}

int GrabberGS::stopAcquire() {
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _acquisition_processing = false;
    }
    _queueChanged.notify_all();
    const int status = Stop_Aquire();
    waitAcquisitionParked();
    return status;
}

size_t GrabberGS::setBufferSize(int bufferSize) {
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

clock_t GrabberGS::getMinCameraWaitTime() {
    return _minCameraWaitTime;
}

clock_t GrabberGS::getMaxCameraWaitTime() {
    return _maxCameraWaitTime;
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

DWORD GrabberGS::grabSingle(WORD* buff) {
    UTS_SCOPE("grabSingle");
    const int picnum = _currentPicNum;
    int err = Check_DMA_Length(picnum);
    if (err != 0) {
        if (firstFailure(StepDmaLength)) {
            TVX_LOG(DbgError, "\ngrab_single Check_DMA_Length error 0x%x\n",
                    static_cast<unsigned int>(err));
        }
        return static_cast<DWORD>(err);
    }
    void* adr = nullptr;
    err = Get_Framebuffer_adr(picnum, &adr);
    if (err != 0) {
        if (firstFailure(StepAddress)) {
            TVX_LOG(DbgError, "\ngrab_single Get_Framebuffer_adr error 0x%x\n",
                    static_cast<unsigned int>(err));
        }
        return static_cast<DWORD>(err);
    }
    err = Extract_Image(buff, adr, static_cast<int>(_actualWidth), static_cast<int>(_actualHeight));
    if (err != 0) {
        if (firstFailure(StepExtraction)) {
            TVX_LOG(DbgError,
                    "Extract_Image error 0x%x; picture %d and any further pictures of this "
                    "acquisition that cannot be extracted are dropped and counted as lost.",
                    static_cast<unsigned int>(err), picnum);
        }
        return static_cast<DWORD>(err);
    }
    /* The camera may have written a newer picture over this one while it was copied. */
    err = Check_DMA_Length(picnum);
    if (err != 0 && firstFailure(StepOverwritten)) {
        TVX_LOG(DbgError,
                "Picture %d was overwritten while it was extracted (0x%x); it and any further "
                "such pictures of this acquisition are dropped and counted as lost.",
                picnum, static_cast<unsigned int>(err));
    }
    return static_cast<DWORD>(err);
}

bool GrabberGS::firstFailure(unsigned int step) {
    return (_failuresReported.fetch_or(step) & step) == 0;
}

void GrabberGS::processingImages() {
    clock_t current_t = clock();
    bool resumed = false;
    while (!_exitRequested) {
        const bool allTaken = !_continuesMode && _expectedPicNum > _totalImgNumbers;
        if (allTaken) {
            markAllPicturesTaken();
        }
        if (!_acquisition_processing || allTaken) {
            parkAcquisition();
            resumed = true;
            continue;
        }
        const clock_t prev_t = resumed ? clock() : current_t;
        current_t = clock();
        resumed = false;
        /* Only a wait that the runtime refused at once pauses, so that the thread does not spin
           on it; a wait that ran out its timeout has paused already, and the picture that
           comes just after it is taken at once. One behind the camera catches up. */
        if (takeNextPicture(current_t - prev_t) == Pass::Refused) {
            usleep(PassPause);
        }
    }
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
        callback(next.frame.get());
        finishHandover();
    }
}

int GrabberGS::selectingDMABuffer() {
    if (buf_manager_flag & BufManagerFirstDma) {
        _pMem = pMem0;
        return 0;
    }
    if (buf_manager_flag & BufManagerSecondDma) {
        _pMem = pMem1;
        return 0;
    }
    TVX_LOG(DbgError, "Buf_manager_flag  0x%x not supported",
            static_cast<unsigned int>(buf_manager_flag));
    return ErrorBufManagerFlag;
}

void GrabberGS::prepareAcquire() {
    _currentPicNum = 0;
    _expectedPicNum = 1;
}

int GrabberGS::waitNextImage() {
    if (grabber_state == 1) {
        const frameindex_t n = Grb_getLastPicNumberBlockingEx(
            fg, _expectedPicNum, static_cast<unsigned int>(port), _timeout, _pMem);
        if (n >= 0) {
            _currentPicNum = n;
            return 0;
        }
    }
    Grb_Error(fg);
    writelog(1, hgrabberlog, "Wait_for_image: timeout");
    _currentPicNum = 0;
    return ErrorRuntimeWait;
}

int GrabberGS::readImage(WORD*) {
    dma_mem* descriptor = nullptr;
    if (buf_manager_flag & BufManagerFirstDma) {
        descriptor = pMem0;
    } else if (buf_manager_flag & BufManagerSecondDma) {
        descriptor = pMem1;
    } else {
        writelog(1, hgrabberlog, "Check_DMA_Length: buf_manager_flag  0x%x not supported",
                 static_cast<unsigned int>(buf_manager_flag));
        return ErrorBufManagerFlag;
    }
    size_t length = static_cast<size_t>(_currentPicNum);
    const unsigned int dmaPort = static_cast<unsigned int>(port);
    const int result = descriptor != nullptr
                           ? Grb_getParameterEx(fg, DmaLengthParameter, &length, dmaPort,
                                                descriptor, _currentPicNum)
                           : Grb_getParameter(fg, DmaLengthParameter, &length, dmaPort);
    if (result != 0) {
        Grb_Error(fg);
        return 1;
    }
    return 0;
}

void GrabberGS::writelog(DWORD lev, TVX_HANDLE, const char* str, ...) {
    char text[LogTextSize] = "";
    va_list args;
    va_start(args, str);
    vsnprintf(text, sizeof(text), str, args);
    va_end(args);
    if (lev == 1) {
        TVX_LOG(DbgError, "%s", text);
    }
}

GrabberGS::Pass GrabberGS::takeNextPicture(clock_t passTime) {
    frameindex_t nr_of_pic = _expectedPicNum;
    const auto waitStart = std::chrono::steady_clock::now();
    if (Wait_For_Image(&nr_of_pic, WaitForImageTimeout) != 0) {
        _watchdog.noFrame();
        const bool waitedOut = std::chrono::steady_clock::now() - waitStart >=
                               std::chrono::milliseconds(WaitForImageTimeout);
        return waitedOut ? Pass::Waited : Pass::Refused;
    }
    _watchdog.frameArrived();
    updateWaitStatistics();
    ++_currentPicNum;
    ++_expectedPicNum;
    FrameReference frame(newFrame());
    frameMemoryFound(frame != nullptr);
    if (frame && grabSingle(static_cast<WORD*>(frame->pData)) == 0) {
        storeFrame(std::move(frame));
    } else {
        _cameraWaitTime += passTime;
        ++_numLostImages;
    }
    return Pass::Taken;
}

void GrabberGS::frameMemoryFound(bool found) {
    if (!found != _withoutFrameMemory) {
        _withoutFrameMemory = !found;
        if (_frameMemoryCallback) {
            _frameMemoryCallback(_withoutFrameMemory);
        }
    }
    if (!found && firstFailure(StepFrameMemory)) {
        TVX_LOG(DbgError,
                "Can't allocate a frame buffer; picture %d and any further such pictures of this "
                "acquisition are dropped and counted as lost.",
                static_cast<int>(_currentPicNum));
    }
}

void GrabberGS::updateWaitStatistics() {
    if (_cameraWaitTime < _minCameraWaitTime) {
        _minCameraWaitTime = _cameraWaitTime;
    }
    if (_cameraWaitTime > _maxCameraWaitTime) {
        _maxCameraWaitTime = _cameraWaitTime;
    }
    _cameraWaitTime = 0;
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
        if (_exitRequested) {
            return Handover{FrameReference(), false};
        }
        if (_processImageCallback) {
            if (!_queue.empty()) {
                Handover next{std::move(_queue.front()), false};
                _queue.pop_front();
                _unclaimed = Unclaimed::Frame;
                *callback = _processImageCallback;
                return next;
            }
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
    const size_t frameBytes = size_t(_actualWidth) * _actualHeight * sizeof(WORD);
    const size_t limit = _arrayPool->getMaxMemory();
    if (limit != 0 && _arrayPool->getNumFree() == 0 &&
        _arrayPool->getMemorySize() + frameBytes > limit) {
        return nullptr;
    }
    size_t dims[2] = {_actualWidth, _actualHeight};
    return _arrayPool->alloc(2, dims, NDUInt16, 0, nullptr);
}

}  // namespace fg
