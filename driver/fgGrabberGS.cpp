#include "fgGrabberGS.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <limits>
#include <stdexcept>

#include "adLockKeeper.h"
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
/* Buffers kept for reuse: enough for the frame being copied and the one being delivered. */
const size_t FreeFrameBuffers = 2;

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

GrabberGS::GrabberGS()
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
      _allocationFailureReported(false),
      _rawDataSize(size_t(SensorWidth) * SensorHeight * sizeof(WORD)),
      _pMem(nullptr),
      _queueLock(new epicsMutex()),
      _totalImgNumbers(0),
      _cameraWaitTime(0),
      _minCameraWaitTime(std::numeric_limits<clock_t>::max()),
      _maxCameraWaitTime(0),
      _stallTimeout(0),
      _acquisitionParked(false),
      _framePool(size_t(SensorWidth) * SensorHeight * sizeof(WORD), FreeFrameBuffers) {
    _thrImageProcessing = createGrabberThread("LocalBufferProcessing", fgLocalBufferTask, this);
    _thrImageAcquisition = createGrabberThread("ImageAcquisitionTask", fgAcquisitionTask, this);
    if (_thrImageProcessing == nullptr || _thrImageAcquisition == nullptr) {
        shutdown();
        delete _queueLock;
        throw std::runtime_error("Can't create the frame grabber threads.");
    }
}

GrabberGS::~GrabberGS() {
    shutdown();
    registerCallback(ProcessImageCallback());
    delete _queueLock;
}

void GrabberGS::shutdown() {
    _exitRequested = true;
    _acquisition_processing = false;
    for (epicsThreadId* thread : {&_thrImageAcquisition, &_thrImageProcessing}) {
        if (*thread != nullptr) {
            epicsThreadResume(*thread);
            epicsThreadMustJoin(*thread);
            *thread = nullptr;
        }
    }
    ad::MutexLocker lock(_queueLock);
    while (!_queue.empty()) {
        _framePool.give(_queue.front());
        _queue.pop();
    }
    _framePool.trim();
}

bool GrabberGS::setContinues(bool value) {
    _continuesMode = value;
    return value;
}

int GrabberGS::startAcquire(frameindex_t imgNum) {
    waitAcquisitionParked();
    _numLostImages = 0;
    _allocationFailureReported = false;
    _totalImgNumbers = _continuesMode ? -1 : imgNum;
    _watchdog.arm(_stallTimeout);
    prepareAcquire();
    int err = selectingDMABuffer();
    if (err != 0) {
        TVX_LOG(DbgError, "Error getting dma.");
        return err;
    }
    err = Start_Aquire(_continuesMode ? -1 : imgNum);
    if (err != 0) {
        TVX_LOG(DbgError, "Start_Aquire error 0x%x", static_cast<unsigned int>(err));
        return err;
    }
    {
        std::lock_guard<std::mutex> lock(_parkedMutex);
        _acquisitionParked = false;
    }
    _acquisition_processing = true;
    epicsThreadResume(_thrImageAcquisition);
    epicsThreadResume(_thrImageProcessing);
    return 0;
}

int GrabberGS::startAcquire() {
    setContinues(true);
    return startAcquire(-1);
}

int GrabberGS::stopAcquire() {
    _acquisition_processing = false;
    return Stop_Aquire();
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
    ad::MutexLocker lock(_queueLock);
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

int GrabberGS::registerCallback(const ProcessImageCallback& processImageCallback) {
    std::lock_guard<std::mutex> lock(_callbackMutex);
    _processImageCallback = processImageCallback;
    return 0;
}

DWORD GrabberGS::grabSingle(WORD* buff) {
    UTS_SCOPE("grabSingle");
    const int picnum = _currentPicNum;
    int err = Check_DMA_Length(picnum);
    if (err != 0) {
        TVX_LOG(DbgError, "\ngrab_single Check_DMA_Length error 0x%x\n",
                static_cast<unsigned int>(err));
        return static_cast<DWORD>(err);
    }
    void* adr = nullptr;
    err = Get_Framebuffer_adr(picnum, &adr);
    if (err != 0) {
        TVX_LOG(DbgError, "\ngrab_single Get_Framebuffer_adr error 0x%x\n",
                static_cast<unsigned int>(err));
        return static_cast<DWORD>(err);
    }
    Extract_Image(buff, adr, static_cast<int>(_actualWidth), static_cast<int>(_actualHeight));
    return 0;
}

void GrabberGS::processingImages() {
    clock_t current_t = clock();
    bool waitingAcquisition = false;
    while (!_exitRequested) {
        if (!_acquisition_processing) {
            parkAcquisition();
            waitingAcquisition = true;
            continue;
        }
        const clock_t prev_t = waitingAcquisition ? clock() : current_t;
        current_t = clock();
        takeNextPicture(current_t - prev_t);
        usleep(PassPause);
        waitingAcquisition = false;
    }
}

void GrabberGS::processingLocalBuffer() {
    while (!_exitRequested) {
        const ProcessImageCallback callback = registeredCallback();
        if (!callback) {
            epicsThreadSuspendSelf();
            continue;
        }
        FrameBuffer frame = takeOldestFrame();
        if (frame) {
            callback(frame.get(), _rawDataSize);
        } else if (!_acquisition_processing) {
            _framePool.trim();
            epicsThreadSuspendSelf();
            continue;
        }
        frame.reset();
        usleep(PassPause);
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

void GrabberGS::takeNextPicture(clock_t passTime) {
    frameindex_t nr_of_pic = _expectedPicNum;
    if (!_continuesMode && nr_of_pic > _totalImgNumbers) {
        return;
    }
    if (Wait_For_Image(&nr_of_pic, WaitForImageTimeout) != 0) {
        _watchdog.noFrame();
        return;
    }
    _watchdog.frameArrived();
    updateWaitStatistics();
    ++_currentPicNum;
    ++_expectedPicNum;
    FrameBuffer frame = frameBuffer(newFrameBuffer());
    if (!frame) {
        if (!_allocationFailureReported.exchange(true)) {
            TVX_LOG(DbgError,
                    "Can't allocate a frame buffer; picture %d and any further such "
                    "pictures of this acquisition are dropped and counted as lost.",
                    static_cast<int>(_currentPicNum));
        }
        ++_numLostImages;
        _cameraWaitTime += passTime;
        return;
    }
    if (grabSingle(frame.get()) != 0) {
        _cameraWaitTime += passTime;
        return;
    }
    storeFrame(std::move(frame));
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

void GrabberGS::storeFrame(FrameBuffer frame) {
    FrameBuffer dropped = frameBuffer(nullptr);
    {
        ad::MutexLocker lock(_queueLock);
        if (_queue.size() >= _bufferSize) {
            dropped.reset(_queue.front());
            _queue.pop();
            ++_numLostImages;
        }
        _queue.push(frame.release());
    }
}

GrabberGS::FrameBuffer GrabberGS::takeOldestFrame() {
    ad::MutexLocker lock(_queueLock);
    if (_queue.empty()) {
        return frameBuffer(nullptr);
    }
    FrameBuffer frame = frameBuffer(_queue.front());
    _queue.pop();
    return frame;
}

bool GrabberGS::hasQueuedFrames() {
    ad::MutexLocker lock(_queueLock);
    return !_queue.empty();
}

void GrabberGS::parkAcquisition() {
    if (hasQueuedFrames()) {
        epicsThreadResume(_thrImageProcessing);
    }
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

GrabberGS::ProcessImageCallback GrabberGS::registeredCallback() {
    std::lock_guard<std::mutex> lock(_callbackMutex);
    return _processImageCallback;
}

WORD* GrabberGS::newFrameBuffer() {
    return _framePool.take();
}

GrabberGS::FrameBuffer GrabberGS::frameBuffer(WORD* buffer) {
    return FrameBuffer(buffer, FrameRelease{&_framePool});
}

}  // namespace fg
