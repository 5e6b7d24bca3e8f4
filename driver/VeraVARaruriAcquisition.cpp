/*
 * Starts and stops an acquisition on a camera and its frame grabber, and forces single camera
 * triggers. The steps of a start hand data on through members: settings read from the parameter
 * library are corrected and stored, arming the camera yields the frame size, and the region, the
 * memory check and the grabber start build on that size. A step that must stop the start leaves
 * its reason in the status message, which the refusal returned to the client repeats. Stopping
 * runs under the state mutex, and its camera call shares a second mutex with the trigger, so the
 * two can't interleave on the camera.
 */
#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxRefusal.h"
#include "utsDebug.h"

namespace tvx {

namespace {

// Besides being sent to the camera, this is the state triggerCamera requires before it forces a
// trigger.
const WORD RecordingOn = 1;
const WORD RecordingOff = 0;

}  // namespace

/* The start, one pass of steps each taken once, in their order: what the previous acquisition
   left is dropped, the settings are loaded and the timing sent (propogateParameters), the camera
   is armed, which gives the frame size, the frames are planned for that size, and the camera and
   the grabber start. The stop ends the devices' work and reports the run. */

asynStatus VeraVARaruri::startAcquire() {
    UTS_SCOPE("startAcquire");
    dropPreviousFrames();
    propogateParameters();
    /* After a failed arm the grabber keeps the frame size it had, and the start takes that one. */
    const int sizeErr = armCamera() == asynSuccess ? 0 : readFrameSize();
    // A zero width or height is refused even after a successful read: fitAxis skips a limit of 0,
    // so the region would reach the devices unchecked.
    if (sizeErr != 0 || _actualWidth == 0 || _actualHeight == 0) {
        setStatusMessage(
            "Acquisition couldn't be started: the grabber's frame size is unknown. Error: 0x%x",
            static_cast<unsigned int>(sizeErr));
        return TVX_REFUSE(_client, DbgError, "%s", _strMsg.c_str());
    }
    // planFrames has already set the status message when it returns false, so the refusal only
    // passes it on.
    if (!planFrames()) {
        return TVX_REFUSE(_client, DbgError, "%s", _strMsg.c_str());
    }
    return startDevices();
}

void VeraVARaruri::dropPreviousFrames() {
    const size_t dropped = _grabber.discardPendingFrames();
    if (dropped == 0) {
        return;
    }
    TVX_LOG(DbgWarning,
            "%zu frames of the previous acquisition were still waiting at this start; "
            "dropped and counted as lost.",
            dropped);
    setIntegerParam(_asynAddr, TvxCamNumLostImagesId, static_cast<int>(numLostImages()));
    // The callbacks run now because startDevices sets the same parameter back to 0 later in this
    // start; without them clients could miss the final count.
    callParamCallbacks(_asynAddr);
}

// The settings come first because sendTiming sends the _delayTime that loadSettings has just
// stored.
void VeraVARaruri::propogateParameters() {
    loadSettings();
    sendTiming();
}

// Reads the parameters through one table, so a new integer setting needs just another row. A
// failed read is traced and the loop goes on; it doesn't stop the start. Corrections that need no
// frame size are made here, the others wait for fitRegion.
void VeraVARaruri::loadSettings() {
    struct ParameterRead {
        int param;
        int* member;
        const char* message;
        bool withStatus;
    };
    // The table holds int pointers, while these two members have other types. They are read
    // through local ints that start from the current values and are converted back after the loop.
    int outDataType = _outDataType;
    int delayTime = static_cast<int>(_delayTime);
    int numImages = 0;
    const ParameterRead reads[] = {
        {ADBinX, &_binX, "ADBinX parameter isn't read correctly.", false},
        {ADBinY, &_binY, "ADBinY parameter isn't read correctly.", true},
        {ADMinX, &_minX, "ADMinX parameter isn't read correctly.", false},
        {ADMinY, &_minY, "ADMinY parameter isn't read correctly.", false},
        {ADSizeX, &_sizeX, "ADSizeX parameter isn't read correctly.", false},
        {ADSizeY, &_sizeY, "ADSizeY parameter isn't read correctly.", false},
        {ADReverseX, &_reverseX, "ADReverseX parameter isn't read correctly.", false},
        {ADReverseY, &_reverseY, "ADReverseY parameter isn't read correctly.", false},
        {NDDataType, &outDataType, "NDDataType parameter isn't read correctly.", false},
        {ADImageMode, &_imageMode, "ADImageMode parameter isn't read correctly.", false},
        {ADNumImages, &numImages, "ADNumImages parameter isn't read correctly.", false},
        {ADTriggerMode, &_triggerMode, "ADTriggerMode parameter isn't read correctly.", false},
        {TvxCamDelayId, &delayTime, "TvxCamDelay parameter isn't read correctly.", true},
    };
    for (const ParameterRead& read : reads) {
        const asynStatus status = getIntegerParam(_asynAddr, read.param, read.member);
        if (status == asynSuccess) {
            continue;
        }
        if (read.withStatus) {
            TVX_TRACE(pasynUserSelf, "%s (%d)\n", read.message, status);
        } else {
            TVX_TRACE(pasynUserSelf, "%s\n", read.message);
        }
    }
    _outDataType = static_cast<NDDataType_t>(outDataType);
    _delayTime = static_cast<DWORD>(delayTime);

    // planFrames divides the region by the binning, so 0 must not get through. The upper bound
    // depends on the region size and is applied in fitAxis.
    if (_binX <= 0) {
        correctParam(&_binX, 1, ADBinX, "ADBinX");
    }
    if (_binY <= 0) {
        correctParam(&_binY, 1, ADBinY, "ADBinY");
    }
    if (numImages < 0) {
        correctParam(&numImages, 0, ADNumImages, "ADNumImages");
    }
    // In multiple mode a request for 5 images gives 5, and one for -3 has been corrected to 0
    // above. The 0 of the remaining modes means no count, so startDevices looks at the image mode
    // as well before it interprets a 0.
    if (_imageMode == ADImageSingle) {
        _imagesRemaining = 1;
    } else if (_imageMode == ADImageMultiple) {
        _imagesRemaining = numImages;
    } else {
        _imagesRemaining = 0;
    }
    _imageCounter = 0;
    setIntegerParam(_asynAddr, ADNumImagesCounter, 0);
}

// Only the delay count was refreshed by loadSettings; the exposure count and both timebases are
// sent as the members hold them. A failed call is traced and the start continues, since armCamera
// reads the timing back afterwards and publishes it.
void VeraVARaruri::sendTiming() {
    DWORD err = _camera.TVX_SetTimebase(_delayTimebase, _exposureTimebase);
    if (err != 0) {
        TVX_TRACE(pasynUserSelf, "Unable to set TVX_SetTimebase(%d, %d). Error: 0x%x\n",
                  _delayTimebase, _exposureTimebase, err);
    }
    err = _camera.TVX_SetDelayExposure(_delayTime, _exposureTime);
    if (err != 0) {
        TVX_TRACE(pasynUserSelf, "Unable to set TVX_SetDelayExposure(%d, %d) Error: 0x%x\n",
                  static_cast<int>(_delayTime), static_cast<int>(_exposureTime), err);
    }
}

// Arms the camera, then brings the grabber into line with it. Errors in the timing or the
// timestamp mode are only traced; the result is an error only if the grabber can't be sized or its
// size can't be read.
asynStatus VeraVARaruri::armCamera() {
    _camera.TVX_ArmCamera();
    const TimingReadBack readBack = readTiming();
    if (readBack.countsError != 0) {
        TVX_TRACE(pasynUserSelf, "TVX_GetDelayExposure() Error 0x%x\n", readBack.countsError);
    }
    if (readBack.timebasesError != 0) {
        TVX_TRACE(pasynUserSelf, "TVX_GetTimebase() Error 0x%x\n", readBack.timebasesError);
    }
    publishReadBack(readBack);

    WORD timestampMode = 0;
    const DWORD err = _camera.TVX_GetTimestampMode(&timestampMode);
    if (err == 0) {
        setIntegerParam(_asynAddr, TvxCamTimestampModeId, timestampMode);
        // The board gets the mode just read from the camera, so both work with the same one. If
        // that read failed, the board's mode is left alone.
        const int modeErr = _grabber.board().setTimestampMode(timestampMode);
        if (modeErr != 0) {
            TVX_TRACE(pasynUserSelf, "The grabber's timestamp mode %u. Error 0x%x\n",
                      static_cast<unsigned int>(timestampMode), static_cast<unsigned int>(modeErr));
        }
    } else {
        TVX_TRACE(pasynUserSelf, "TVX_GetTimestampMode() Error 0x%x\n", err);
    }

    // Sizing must precede readFrameSize, which would otherwise return the size from before this
    // arm.
    if (sizeGrabberToCamera() != asynSuccess) {
        return asynError;
    }
    return readFrameSize() == 0 ? asynSuccess : asynError;
}

// Returns the board's error code, 0 for success. On failure _actualWidth and _actualHeight keep
// their earlier values, so callers must check the result and not just the size.
int VeraVARaruri::readFrameSize() {
    fg::FrameSize size = {0, 0};
    const int err = _grabber.board().frameSize(&size);
    if (err != 0) {
        TVX_TRACE(pasynUserSelf, "Get_actual_size() Error 0x%x\n", static_cast<unsigned int>(err));
        return err;
    }
    _actualWidth = size.width;
    _actualHeight = size.height;
    return 0;
}

// Fits the region to the frame first, because the choice of publishing path and the memory
// estimate both use the corrected values. Returns false, with the status message set, if the
// pool's limit is too low.
bool VeraVARaruri::planFrames() {
    fitRegion(_actualWidth, _actualHeight);
    // True only when a conversion would change nothing: full frame, no binning, no reversal and
    // 16-bit unsigned output.
    _publishFramesAsTaken = _minX == 0 && _minY == 0 && _sizeX == static_cast<int>(_actualWidth) &&
                            _sizeY == static_cast<int>(_actualHeight) && _binX == 1 && _binY == 1 &&
                            _reverseX == 0 && _reverseY == 0 && _outDataType == NDUInt16;
    /* The frame being taken, the one being published and, when frames are converted, the
       converted image must fit the pool at the same time. */
    const size_t frameBytes = size_t(_actualWidth) * _actualHeight * sizeof(epicsUInt16);
    size_t imageBytes = 0;
    if (!_publishFramesAsTaken) {
        size_t imageDims[2] = {static_cast<size_t>(_sizeX / _binX),
                               static_cast<size_t>(_sizeY / _binY)};
        NDArrayInfo_t image;
        if (NDArray::computeArrayInfo(2, imageDims, _outDataType, &image) == ND_SUCCESS) {
            imageBytes = image.totalBytes;
        }
    }
    // For example, a 2000 x 1000 frame takes 4,000,000 bytes, so two take 8,000,000. Binning 2 x 2
    // into 8-bit output adds 1000 x 500 = 500,000, which makes 8,500,000.
    const size_t neededBytes = 2 * frameBytes + imageBytes;
    const size_t maxMemory = pNDArrayPool->getMaxMemory();
    // A maximum of 0 means the pool has no limit. The comparison is with the limit itself, not
    // with what is free at the moment.
    if (maxMemory != 0 && maxMemory < neededBytes) {
        setStatusMessage(
            "Acquisition couldn't be started: maxMemory is below the %zu bytes its "
            "frames of %u x %u pixels need.",
            neededBytes, _actualWidth, _actualHeight);
        return false;
    }
    return true;
}

// Changes the member and its parameter together, so that clients can read the value really used.
// If the parameter can't be set, the member still holds the corrected value.
void VeraVARaruri::correctParam(int* member, int value, int param, const char* name) {
    *member = value;
    if (setIntegerParam(_asynAddr, param, value) != asynSuccess) {
        TVX_TRACE(pasynUserSelf, "Can't correct %s.\n", name);
    }
}

// Corrects offset, size and binning in that order, as each bound comes from the value before it.
// With a limit of 1000, offset 1200, size 500 and binning 4 become offset 999, size 1 and binning
// 1. A limit of 0 must return early, because limit - 1 would wrap around.
void VeraVARaruri::fitAxis(const RegionAxis& axis, epicsUInt32 limit) {
    if (limit == 0) {
        return;
    }
    if (*axis.min < 0) {
        correctParam(axis.min, 0, this->*axis.minParam, axis.minName);
    }
    // The cast relies on the check above: a negative offset would turn into a huge unsigned
    // number.
    if (static_cast<epicsUInt32>(*axis.min) >= limit) {
        correctParam(axis.min, static_cast<int>(limit - 1), this->*axis.minParam, axis.minName);
    }
    const epicsUInt32 rest = limit - static_cast<epicsUInt32>(*axis.min);
    // A size below 1 selects everything from the offset on: offset 100 and size 0 with a limit of
    // 1000 give 900.
    if (*axis.size < 1 || static_cast<epicsUInt32>(*axis.size) > rest) {
        correctParam(axis.size, static_cast<int>(rest), this->*axis.sizeParam, axis.sizeName);
    }
    if (*axis.bin > *axis.size) {
        correctParam(axis.bin, *axis.size, this->*axis.binParam, axis.binName);
    }
}

void VeraVARaruri::fitRegion(epicsUInt32 width, epicsUInt32 height) {
    fitAxis(RegionAxis{&_minX, &_sizeX, &_binX, &VeraVARaruri::ADMinX, &VeraVARaruri::ADSizeX,
                       &VeraVARaruri::ADBinX, "ADMinX", "ADSizeX", "ADBinX"},
            width);
    fitAxis(RegionAxis{&_minY, &_sizeY, &_binY, &VeraVARaruri::ADMinY, &VeraVARaruri::ADSizeY,
                       &VeraVARaruri::ADBinY, "ADMinY", "ADSizeY", "ADBinY"},
            height);
}

// Recording is switched on before the grabber starts, so a refusal by the grabber has to switch it
// off again. The counters are reset between the two steps, before new frames can arrive.
asynStatus VeraVARaruri::startDevices() {
    const DWORD recordingErr = _camera.TVX_SetRecordingState(RecordingOn);
    if (recordingErr != 0) {
        setStatusMessage("Acquisition couldn't be started: TVX_SetRecordingState(1). Error: 0x%x",
                         recordingErr);
        return TVX_REFUSE(_client, DbgError, "%s", _strMsg.c_str());
    }
    const bool counted = _imageMode == ADImageSingle || _imageMode == ADImageMultiple;
    _grabber.setContinues(!counted);
    /* A multiple acquisition of 0 images ends with the first frame, so the grabber takes one;
       -1: frames until the stop. */
    frameindex_t grabberFrames = -1;
    if (counted) {
        grabberFrames = _imagesRemaining == 0 ? 1 : _imagesRemaining;
    }
    /* Without a trigger mode the camera runs free: a frame is overdue after a few seconds. */
    int cameraTriggerMode = 0;
    getIntegerParam(_asynAddr, TvxCamTriggerModeId, &cameraTriggerMode);
    _grabber.setStallTimeout(cameraTriggerMode == 0 ? _frameStallSeconds : 0);
    // Counted before the grabber is asked, so a start it refuses uses up a number too.
    ++_acquisitionNumber;
    _imagesLost = 0;
    _lostImagesCounted = 0;
    setIntegerParam(_asynAddr, TvxCamNumLostImagesId, 0);
    /* Reset while the grabber's acquisition thread, which sets them, is parked: what it says
       from the start on is of this acquisition. */
    _framesWithoutMemory = false;
    _frameStalled = false;
    _conversionStatus = 0;
    const int grabberErr =
        _grabber.startAcquire(grabberFrames, fg::FrameSize{_actualWidth, _actualHeight});
    if (grabberErr != 0) {
        _camera.TVX_SetRecordingState(RecordingOff);
        setStatusMessage(
            "Acquisition couldn't be started: the grabber refused to start. Error: 0x%x",
            static_cast<unsigned int>(grabberErr));
        return TVX_REFUSE(_client, DbgError, "%s", _strMsg.c_str());
    }
    // Cleared only once both devices run; after a refusal the status message must stay readable.
    _frameStallShown = false;
    _frameDropShown = false;
    clearStatusMessage();
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s: acquisition %lu started, image mode %d, %d frames of %u x %u from the grabber\n",
              portName, _acquisitionNumber, _imageMode, static_cast<int>(grabberFrames),
              _actualWidth, _actualHeight);
    return asynSuccess;
}

asynStatus VeraVARaruri::stopAcquire() {
    UTS_SCOPE("stopAcquire");
    ad::MutexLocker lock(_stateMutex, __FILE__, __LINE__);
    /* Idle already, or a camera fault ended the acquisition: a frame still queued must not
       report idle again. */
    if (_state.load() != &_driverStateAcquiring) {
        return asynSuccess;
    }
    stopDevices();
    // The state mutex is already held, hence the variant that doesn't take it. Idle is set last,
    // so it isn't reported while the devices are still being stopped.
    setStateWOMutex(&_driverStateIdle);
    return asynSuccess;
}

void VeraVARaruri::stopDevices() {
    /* A failure is only reported: the acquisition ends whatever the devices answer. The grabber
       stops first: once its last pass has ended, the lost count is complete. */
    const int grabberErr = _grabber.stopAcquire();
    if (grabberErr != 0) {
        TVX_REPORT(pasynUserSelf, DbgError, "The grabber refused to stop. Error: 0x%x",
                   static_cast<unsigned int>(grabberErr));
    }
    // Read once, so the parameter and the trace below show the same number.
    const size_t lost = numLostImages();
    setIntegerParam(_asynAddr, TvxCamNumLostImagesId, static_cast<int>(lost));
    publishImageProcessingTimes();
    setIntegerParam(_asynAddr, TvxCamMinNDCallbackTimeId,
                    static_cast<int>(_minNDCallbackTime.load()));
    setIntegerParam(_asynAddr, TvxCamMaxNDCallbackTimeId,
                    static_cast<int>(_maxNDCallbackTime.load()));
    DWORD cameraErr = 0;
    {
        // stopAcquire already holds _stateMutex here. Code that needs both mutexes must take them
        // in this order, or it can deadlock with a stop.
        ad::MutexLocker lock(_cameraMutex, __FILE__, __LINE__);
        cameraErr = _camera.TVX_SetRecordingState(RecordingOff);
    }
    if (cameraErr != 0) {
        TVX_REPORT(pasynUserSelf, DbgError,
                   "Unable to switch recording off: TVX_SetRecordingState(0). Error: 0x%x",
                   cameraErr);
    }
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s: acquisition %lu stopped, %u frames published, %zu lost\n", portName,
              _acquisitionNumber, _imageCounter, lost);
}

// The mutex covers both the state check and the trigger, so stopDevices can't switch recording off
// between them.
asynStatus VeraVARaruri::triggerCamera() {
    ad::MutexLocker lock(_cameraMutex, __FILE__, __LINE__);
    WORD result = 0;
    DWORD err = _camera.TVX_GetRecordingState(&result);
    if (err != 0) {
        return TVX_REFUSE(_client, DbgWarning, "Can't read camera status: 0x%X", err);
    }
    if (result != RecordingOn) {
        return TVX_REFUSE(_client, DbgError, "Camera in wrong state.");
    }
    // The variable is reused: it held the recording state and now receives the trigger's outcome.
    // A call can succeed and still leave 0 here, which is reported as a busy camera rather than as
    // an error code.
    err = _camera.TVX_ForceTrigger(&result);
    if (err != 0) {
        return TVX_REFUSE(_client, DbgError, "Force trigger fails with: 0x%X", err);
    }
    if (result != 0) {
        return asynSuccess;
    }
    return TVX_REFUSE(_client, DbgWarning, "Camera busy.");
}

}  // namespace tvx
