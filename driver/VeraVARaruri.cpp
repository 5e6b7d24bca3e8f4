/*
 * Builds the driver, brings it up and down, and holds the state switching and message handling
 * that the state classes rely on. The constructor creates the parameters with their start values;
 * init then runs initPvt, which opens the devices, registers the grabber's callbacks and starts
 * the monitoring thread, and its outcome selects the idle or the error state. State changes end in
 * setStateWOMutex, which runs the leave and enter hooks of the shared state objects. Failure texts
 * are kept in _strMsg, so a message has to be stored before the state that shows it is entered.
 * Destruction ends the acquisition and joins the threads before the mutexes they may use are
 * deleted.
 */
#include "VeraVARaruri.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <boost/bind/bind.hpp>

#include "adLockKeeper.h"
#include "fgGrabberBoardGS.h"
#include "tvxVersion.h"
#include "utsDebug.h"

namespace tvx {

namespace {

// The port has one address, so _asynAddr stays 0.
const int MaxAddr = 1;
/* The 35 created parameters and the 4 ids that no parameter is created for. */
const int ParameterCount = 39;
// Start value of _monitoringPeriod, the pause between two monitoring cycles.
const int MonitoringTimeoutSeconds = 20;
/* Seconds between two attempts to reconnect a camera that stopped answering. */
const int DefaultReconnectSeconds = 10;
// Counts in units of DefaultTimebase, code 1 (us): the delay of 1000 is 1 ms and the exposure of
// 1000000 is 1 s. Changing the timebase alone would change both times.
const DWORD DefaultDelayTime = 1000;
const DWORD DefaultExposureTime = 1000000;
const WORD DefaultTimebase = 1;
// The largest 32-bit value seeds the two running minima, so that a smaller measured time can
// replace it. The maxima start at 0 for the same reason.
const unsigned long NoMinimumYet = 0xFFFFFFFFUL;
const size_t ErrorMessageBufferSize = 250;
/* Several frame periods of the longest exposures a free-running camera is set to in practice. */
const double FrameStallSeconds = 5.0;
const double BytesPerMegabyte = 1048576.0;

// vsnprintf cuts a longer text to 249 characters and the terminating null, so a long message is
// shortened and does not overrun the buffer. The va_list is used up here; the caller still has to
// call va_end.
std::string formatErrorMessage(const char* fmt, va_list args) {
    char text[ErrorMessageBufferSize] = "";
    vsnprintf(text, sizeof(text), fmt, args);
    return text;
}

}  // namespace

// One object per state serves all drivers in the process. Which state a driver is in is therefore
// a matter of the object's address, as enterAfterFault compares it, and anything particular to a
// driver has to live in the driver.
DriverStateIdle VeraVARaruri::_driverStateIdle;
DriverStateUnknown VeraVARaruri::_driverStateUnknow;
DriverStateAcquisition VeraVARaruri::_driverStateAcquiring;
DriverStateError VeraVARaruri::_driverStateError;
DriverStateDisconnected VeraVARaruri::_driverStateDisconnected;

// The values stand in the class; these definitions give the constants storage, which C++ before 17
// requires as soon as one is bound to a reference or has its address taken.
const WORD VeraVARaruri::SupportedCameraType;
const epicsUInt32 VeraVARaruri::SensorWidth;
const epicsUInt32 VeraVARaruri::SensorHeight;
const DWORD VeraVARaruri::CameraLinkDataFormat;
const int VeraVARaruri::TimebaseCount;
// Indexed by timebase code: nanoseconds per count here, counts per second in s2timebase. The two
// entries of a code multiply to 1000000000, for code 1 (us) 1000 x 1000000. The three tables must
// keep the same order.
const epicsUInt64 VeraVARaruri::Timebase2ns[TimebaseCount] = {1000000ULL, 1000ULL, 1ULL};
const epicsUInt64 VeraVARaruri::s2timebase[TimebaseCount] = {1000ULL, 1000000ULL, 1000000000ULL};
const char* const VeraVARaruri::TimebaseUnits[TimebaseCount] = {"ms", "us", "ns"};

// Hands a new GS board to the constructor below, which does the work for both; a subclass calls
// that one directly to supply another board.
VeraVARaruri::VeraVARaruri(const char* portName, unsigned int grabberId,
                           unsigned int boardFrameBuffers, int maxBuffers, size_t maxMemory,
                           int priority, int stackSize)
    : VeraVARaruri(portName, std::make_unique<fg::GrabberBoardGS>(), grabberId, boardFrameBuffers,
                   maxBuffers, maxMemory, priority, stackSize) {}

// Leaves the driver in the unknown state without a monitoring thread until init runs.
// ASYN_CANBLOCK gives the port its own thread for queued requests, since camera commands may take
// time, and the 1 after it turns on asyn's automatic connection. The base class is constructed
// first, so pNDArrayPool already exists when _grabber receives it, and the grabber takes ownership
// of the board.
VeraVARaruri::VeraVARaruri(const char* portName, std::unique_ptr<fg::GrabberBoard> board,
                           unsigned int grabberId, unsigned int boardFrameBuffers, int maxBuffers,
                           size_t maxMemory, int priority, int stackSize)
    : ADDriver(portName, MaxAddr, ParameterCount, maxBuffers, maxMemory, 0, 0, ASYN_CANBLOCK, 1,
               priority, stackSize),
      TvxCamExposureId(0),
      TvxCamDelayId(0),
      TvxCamExposureTimebaseId(0),
      TvxCamDelayTimebaseId(0),
      TvxCamTriggerId(0),
      TvxCamTriggerModeId(0),
      TvxCamSyncModeId(0),
      TvxCamExposureModeId(0),
      TvxCamRecordingStateId(0),
      TvxCamSerialNumberId(0),
      TvxCamCameraTemperatureId(0),
      TvxCamExternalTemperatureId(0),
      TvxCamMinDelayId(0),
      TvxCamMaxDelayId(0),
      TvxCamMinDelayStepId(0),
      TvxCamMinExposureId(0),
      TvxCamMaxExposureId(0),
      TvxCamMinExposureStepId(0),
      TvxCamMinCoolSetId(0),
      TvxCamMaxCoolSetId(0),
      TvxCamDefaultCoolSetId(0),
      TvxCamPowerDownModeId(0),
      TvxCamPixelRateId(0),
      TvxCamPixelRateValueId(0),
      TvxCamTimestampModeId(0),
      TvxCamFrameRateId(0),
      TvxCamFrameRateStatusId(0),
      TvxCamMinNDCallbackTimeId(0),
      TvxCamMaxNDCallbackTimeId(0),
      TvxCamMinImageProcessTimeId(0),
      TvxCamMaxImageProcessTimeId(0),
      TvxCamNumLostImagesId(0),
      TvxCamMaxCameraWaitTimeId(-1),
      TvxCamMinCameraWaitTimeId(-1),
      TvxCamCameraBufferSizeId(-1),
      TvxCamBoardBufferSizeId(-1),
      TvxCamMaxInternalBufferId(0),
      TvxCamFrameModeId(0),
      TvxCamReconnectPeriodId(0),
      _camera(),
      _grabber(pNDArrayPool, std::move(board)),
      _description(),
      _asynAddr(0),
      _grabberId(grabberId),
      _boardFrameBuffer(boardFrameBuffers),
      _exitRequested(true),
      _outDataType(NDUInt16),
      _publishFramesAsTaken(false),
      _cameraMutex(new epicsMutex()),
      _maxSizeX(0),
      _maxSizeY(0),
      _actualWidth(0),
      _actualHeight(0),
      _pixelrate(0),
      _clpar(),
      _binX(1),
      _binY(1),
      _minX(0),
      _minY(0),
      _sizeX(0),
      _sizeY(0),
      _reverseX(0),
      _reverseY(0),
      _triggerMode(0),
      _monitoringTimeout(MonitoringTimeoutSeconds),
      _serialnumber(0),
      _delayTime(DefaultDelayTime),
      _exposureTime(DefaultExposureTime),
      _recordingState(0),
      _sCCDTemp(0),
      _sCAMTemp(0),
      _sExtTemp(0),
      _exposureTimebase(DefaultTimebase),
      _delayTimebase(DefaultTimebase),
      _imageCounter(0),
      _lastUniqueId(0),
      _acquisitionNumber(0),
      _imagesLost(0),
      _lostImagesCounted(0),
      _imagesRemaining(0),
      _strMsg(),
      _imageMode(ADImageSingle),
      _stateMutex(new epicsMutex()),
      _state(&_driverStateUnknow),
      _minImageProcessTime(NoMinimumYet),
      _maxImageProcessTime(0),
      _minNDCallbackTime(NoMinimumYet),
      _maxNDCallbackTime(0),
      _monitoringPeriod(MonitoringTimeoutSeconds),
      _monitoringWakeup(epicsEventEmpty),
      _thrMonitoring(nullptr),
      _client(nullptr),
      _frameStallSeconds(FrameStallSeconds),
      _frameStalled(false),
      _frameStallShown(false),
      _frameDropShown(false),
      _conversionStatus(0),
      _framesWithoutMemory(false) {
    // createParam fills in the id, so no id may be used before its line has run. The strings are
    // what records name in their drvInfo; renaming one cuts off the records that use it.
    createParam("TVXCAM_EXPOSURE", asynParamInt32, &TvxCamExposureId);
    createParam("TVXCAM_EXPOSURE_TIMEBASE", asynParamInt32, &TvxCamExposureTimebaseId);
    createParam("TVXCAM_EXPOSURE_MODE", asynParamInt32, &TvxCamExposureModeId);
    createParam("TVXCAM_FRAME_MODE", asynParamInt32, &TvxCamFrameModeId);
    createParam("TVXCAM_SYNC_MODE", asynParamInt32, &TvxCamSyncModeId);
    createParam("TVXCAM_TRIGGER", asynParamInt32, &TvxCamTriggerId);
    createParam("TVXCAM_TRIGGER_MODE", asynParamInt32, &TvxCamTriggerModeId);
    createParam("TVXCAM_RECORDING_STATE", asynParamInt32, &TvxCamRecordingStateId);
    createParam("TVXCAM_SERIALNUMBER", asynParamInt32, &TvxCamSerialNumberId);
    createParam("TVXCAM_DELAY", asynParamInt32, &TvxCamDelayId);
    createParam("TVXCAM_DELAY_TIMEBASE", asynParamInt32, &TvxCamDelayTimebaseId);
    createParam("TVXCAM_CAMERATEMPERATURE", asynParamInt32, &TvxCamCameraTemperatureId);
    createParam("TVXCAM_EXTERNALTEMPERATURE", asynParamInt32, &TvxCamExternalTemperatureId);
    createParam("TVXCAM_MIN_DELAY", asynParamInt32, &TvxCamMinDelayId);
    createParam("TVXCAM_MAX_DELAY", asynParamInt32, &TvxCamMaxDelayId);
    createParam("TVXCAM_MIN_STP_DELAY", asynParamInt32, &TvxCamMinDelayStepId);
    createParam("TVXCAM_MIN_EXP", asynParamInt32, &TvxCamMinExposureId);
    createParam("TVXCAM_MAX_EXP", asynParamInt32, &TvxCamMaxExposureId);
    createParam("TVXCAM_MIN_STEP_EXP", asynParamInt32, &TvxCamMinExposureStepId);
    createParam("TVXCAM_MIN_COOL", asynParamInt32, &TvxCamMinCoolSetId);
    createParam("TVXCAM_MAX_COOL", asynParamInt32, &TvxCamMaxCoolSetId);
    createParam("TVXCAM_DEFAULT_COOL", asynParamInt32, &TvxCamDefaultCoolSetId);
    createParam("TVXCAM_POWER_DOWN_MODE", asynParamInt32, &TvxCamPowerDownModeId);
    createParam("TVXCAM_FRAMERATE_STAT", asynParamInt32, &TvxCamFrameRateStatusId);
    createParam("TVXCAM_FRAMERATE", asynParamInt32, &TvxCamFrameRateId);
    createParam("TVXCAM_PIXEL_RATE", asynParamInt32, &TvxCamPixelRateId);
    createParam("TVXCAM_PIXEL_RATE_VALUE", asynParamInt32, &TvxCamPixelRateValueId);
    createParam("TVXCAM_TIMESTAMP_MODE", asynParamInt32, &TvxCamTimestampModeId);
    createParam("TVXCAM_MIN_NDCALLBACK_TIME", asynParamInt32, &TvxCamMinNDCallbackTimeId);
    createParam("TVXCAM_MAX_NDCALLBACK_TIME", asynParamInt32, &TvxCamMaxNDCallbackTimeId);
    createParam("TVXCAM_MIN_IMG_PROC_TIME", asynParamInt32, &TvxCamMinImageProcessTimeId);
    createParam("TVXCAM_MAX_IMG_PROC_TIME", asynParamInt32, &TvxCamMaxImageProcessTimeId);
    createParam("TVXCAM_NUM_LOST_IMAGES", asynParamInt32, &TvxCamNumLostImagesId);
    createParam("TVXCAM_MAX_INTERNAL_BUFFER", asynParamInt32, &TvxCamMaxInternalBufferId);
    createParam("TVXCAM_RECONNECT_PERIOD", asynParamInt32, &TvxCamReconnectPeriodId);
    publishDefaults();
}

// Runs at the end of the constructor, because it needs the ids that createParam has just assigned.
// A parameter that was never set reads back as undefined, so a new one belongs either in the list
// of zeros or among the settings after it.
void VeraVARaruri::publishDefaults() {
    for (int id : {TvxCamExposureModeId,
                   TvxCamFrameModeId,
                   TvxCamSyncModeId,
                   TvxCamTriggerId,
                   TvxCamTriggerModeId,
                   TvxCamRecordingStateId,
                   TvxCamSerialNumberId,
                   TvxCamCameraTemperatureId,
                   TvxCamExternalTemperatureId,
                   TvxCamMinDelayId,
                   TvxCamMaxDelayId,
                   TvxCamMinDelayStepId,
                   TvxCamMinExposureId,
                   TvxCamMaxExposureId,
                   TvxCamMinExposureStepId,
                   TvxCamMinCoolSetId,
                   TvxCamMaxCoolSetId,
                   TvxCamDefaultCoolSetId,
                   TvxCamPowerDownModeId,
                   TvxCamFrameRateStatusId,
                   TvxCamFrameRateId,
                   TvxCamPixelRateId,
                   TvxCamPixelRateValueId,
                   TvxCamTimestampModeId,
                   TvxCamMinNDCallbackTimeId,
                   TvxCamMaxNDCallbackTimeId,
                   TvxCamMinImageProcessTimeId,
                   TvxCamMaxImageProcessTimeId,
                   TvxCamNumLostImagesId}) {
        setIntegerParam(_asynAddr, id, 0);
    }
    // These four come from the members, so that the parameters and what the driver keeps for the
    // camera start out equal.
    setIntegerParam(_asynAddr, TvxCamExposureId, static_cast<int>(_exposureTime));
    setIntegerParam(_asynAddr, TvxCamDelayId, static_cast<int>(_delayTime));
    setIntegerParam(_asynAddr, TvxCamExposureTimebaseId, _exposureTimebase);
    setIntegerParam(_asynAddr, TvxCamDelayTimebaseId, _delayTimebase);
    setIntegerParam(_asynAddr, TvxCamMaxInternalBufferId,
                    static_cast<int>(_grabber.getBufferSize()));
    setIntegerParam(_asynAddr, TvxCamReconnectPeriodId, DefaultReconnectSeconds);
    setIntegerParam(_asynAddr, NDDataType, _outDataType);
    setIntegerParam(_asynAddr, NDColorMode, NDColorModeMono);
    setStringParam(_asynAddr, NDDriverVersion, TVX_DRIVER_VERSION);
    /* PoolMaxMem is read once, at iocInit: the framework publishes it only when polled. */
    setDoubleParam(_asynAddr, NDPoolMaxMemory,
                   static_cast<double>(pNDArrayPool->getMaxMemory()) / BytesPerMegabyte);
}

// The threads must have ended before the mutexes go: the monitoring thread locks _cameraMutex for
// its camera commands and may still change the state.
VeraVARaruri::~VeraVARaruri() {
    stopThreads();
    delete _cameraMutex;
    delete _stateMutex;
    /* The count of a line the driver's clients repeated is not left for a later line. */
    uts::endRepeatedLines();
}

// Holds the port lock throughout, so no client's write comes in between. cb is declared after lock
// and is therefore destroyed before it, while the port is still locked. The result is 0 even after
// a failure: the error state and its message tell of that.
int VeraVARaruri::init() {
    ad::Locker lock(this, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    /* A driver whose port name another one holds never reaches the devices of that one. */
    if (findAsynPortDriver(portName) != this) {
        setErrorMessage("Port %s belongs to another driver.", portName);
        TVX_LOG(DbgCritical, "%s", _strMsg.c_str());
        setState(&_driverStateError);
    } else if (initPvt() != 0) {
        setState(&_driverStateError);
        std::string reason = _strMsg;
        // Drops trailing newlines for the log line. If the text is empty or has nothing but
        // newlines, find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is erased.
        reason.erase(reason.find_last_not_of('\n') + 1);
        TVX_LOG(DbgError, "Initialisation failed: %s", reason.c_str());
    } else {
        setState(&_driverStateIdle);
    }
    /* The monitoring thread polls from now on, with the state set. */
    _monitoringWakeup.signal();
    return 0;
}

// Each step builds on the ones before it, and the first failing check ends the start-up with a
// nonzero status. The results of readInfo and readSettings are not among those checks. The thread
// comes last, so a start-up that fails earlier leaves none to join.
int VeraVARaruri::initPvt() {
    // A negative count passed on as unsigned arrives as a huge one: -1 becomes 4294967295, which
    // is above INT32_MAX. The cast in the message turns it back into -1.
    if (_boardFrameBuffer > static_cast<epicsUInt32>(INT32_MAX)) {
        setErrorMessage("Board frame buffers %d is not a number of buffers.",
                        static_cast<int>(_boardFrameBuffer));
        return 1;
    }
    int status = openDevices();
    if (status != 0) {
        return status;
    }
    /* Without the base configuration no acquisition can start. */
    status = makeBaseConfig();
    if (status != 0) {
        return status;
    }
    readInfo();
    status = checkArrayPool();
    if (status != 0) {
        return status;
    }
    // The grabber calls these three with `this` bound in, so it must be shut down before the
    // driver goes; stopThreads sees to that.
    _grabber.registerCallback(
        boost::bind(&VeraVARaruri::processImageCallback, this, boost::placeholders::_1));
    _grabber.registerStallCallback(
        boost::bind(&VeraVARaruri::frameStallChanged, this, boost::placeholders::_1));
    _grabber.registerFrameMemoryCallback(
        boost::bind(&VeraVARaruri::frameMemoryChanged, this, boost::placeholders::_1));
    readSettings();
    return createThreads();
}

// Returns 0, or 1 with the error message stored when the thread could not be created;
// _thrMonitoring is then null, which stopThreads takes as nothing to join.
int VeraVARaruri::createThreads() {
    // The last field makes the thread joinable, which epicsThreadMustJoin in stopThreads requires.
    epicsThreadOpts opts = {epicsThreadPriorityLow, epicsThreadGetStackSize(epicsThreadStackMedium),
                            1};
    _thrMonitoring = epicsThreadCreateOpt("TemperatureAcquisitionTask", getSensorTemperatureWrapper,
                                          this, &opts);
    if (_thrMonitoring == nullptr) {
        setErrorMessage("Unable to create monitoring thread.");
        return 1;
    }
    return 0;
}

// The inner block gives the port lock back before the join. The monitoring thread takes that lock
// to publish, so joining it with the lock held could wait for ever.
void VeraVARaruri::stopThreads() {
    {
        /* As a client's stop ends it. */
        ad::Locker lock(this, __FILE__, __LINE__);
        ad::ParametersCallbackCaller cb(this, _asynAddr);
        stopAcquire();
    }
    // False ends the monitoring loop. It is set before the signal, so that the woken thread finds
    // it and does not start another pause of up to _monitoringPeriod seconds.
    _exitRequested = false;
    _monitoringWakeup.signal();
    // Null when init never ran or failed before the thread was created, and again after the first
    // call, so that a subclass's destructor and this class's can both come through here.
    if (_thrMonitoring != nullptr) {
        epicsThreadMustJoin(_thrMonitoring);
        _thrMonitoring = nullptr;
    }
    /* No connect attempt of asyn's for a disconnected port reaches a driver that goes. */
    pasynManager->autoConnect(pasynUserSelf, 0);
    // After the join, so the monitoring thread no longer works with the grabber while it shuts
    // down.
    _grabber.shutdown();
}

// Sets a different value and then the old one, which leaves the parameter marked as changed: 0
// goes to 1 and back to 0, 7 to 0 and back to 7. No callbacks are called in between, and the port
// lock keeps others from reading the passing value.
void VeraVARaruri::republishIntegerParam(int index) {
    epicsInt32 value = 0;
    getIntegerParam(_asynAddr, index, &value);
    /* Past the framework's own setIntegerParam, which acts on some changes. */
    asynPortDriver::setIntegerParam(_asynAddr, index, value == 0 ? 1 : 0);
    asynPortDriver::setIntegerParam(_asynAddr, index, value);
}

// The same detour for a double: 2.5 goes to 0 and back to 2.5, and 0 to 1 and back to 0.
void VeraVARaruri::republishDoubleParam(int index) {
    epicsFloat64 value = 0;
    getDoubleParam(_asynAddr, index, &value);
    asynPortDriver::setDoubleParam(_asynAddr, index, value == 0 ? 1 : 0);
    asynPortDriver::setDoubleParam(_asynAddr, index, value);
}

// For callers that do not hold the state mutex. Where the port lock is needed too, it is taken
// first, as init does; the opposite order in another thread could deadlock.
void VeraVARaruri::setState(DriverState* state) {
    ad::MutexLocker lock(_stateMutex, __FILE__, __LINE__);
    setStateWOMutex(state);
}

// The caller holds the state mutex, and the port lock because the hooks set parameters. They only
// set them: clients see the change at the next callParamCallbacks.
void VeraVARaruri::setStateWOMutex(DriverState* state) {
    DriverState* const previous = _state.load();
    // The old state leaves while _state still points to it, and the new one enters once it is in
    // force. From acquiring to idle, ADAcquire goes to 0 first, then ADStatus becomes idle.
    previous->leaveState(this);
    _state = state;
    state->enterState(this);
    // The old state can still be asked for its name, as state objects are static and outlive the
    // transition.
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW, "%s: state %s -> %s\n", portName,
              driverStateName(previous->getState()), driverStateName(state->getState()));
}

void VeraVARaruri::setErrorState(const char* fmt, ...) {
    ad::MutexLocker lock(_stateMutex, __FILE__, __LINE__);
    va_list args;
    va_start(args, fmt);
    // Stored before the transition, because the state entered next takes its text from _strMsg.
    _strMsg = formatErrorMessage(fmt, args);
    va_end(args);
    TVX_TRACE(pasynUserSelf, "%s", _strMsg.c_str());
    enterAfterFault(&_driverStateError);
}

// Stops the devices before the transition, so ADAcquire still reads 1 until that is done; a client
// waiting for 0 then finds the acquisition really over. In other states there is no acquisition to
// stop.
void VeraVARaruri::enterAfterFault(DriverState* state) {
    if (_state.load() == &_driverStateAcquiring) {
        stopDevices();
    }
    setStateWOMutex(state);
}

// Changes neither the state nor ADStatusMessage: init enters the error state afterwards, and the
// text is shown from there.
void VeraVARaruri::setErrorMessage(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    _strMsg = formatErrorMessage(fmt, args);
    va_end(args);
    TVX_TRACE(pasynUserSelf, "%s", _strMsg.c_str());
}

// Leaves the state as it is, so a failed request can explain itself while the driver stays usable.
void VeraVARaruri::setStatusMessage(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    _strMsg = formatErrorMessage(fmt, args);
    va_end(args);
    setStringParam(_asynAddr, ADStatusMessage, _strMsg);
}

void VeraVARaruri::clearStatusMessage() {
    _strMsg.clear();
    setStringParam(_asynAddr, ADStatusMessage, _strMsg);
}

// Takes no lock, so the answer may be out of date once it is returned. Code that acts on the state
// and must not see it change holds the state mutex.
ADStatus_t VeraVARaruri::getState() {
    return _state.load()->getState();
}

}  // namespace tvx
