#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxRefusal.h"
#include "utsDebug.h"

namespace tvx {

namespace {

/* Makes a write's client the one refusals report to, for its scope. */
class ClientScope {
  public:
    // The old client is saved in the initializer list, before the body overwrites the slot; the
    // destructor puts it back, so nested scopes unwind correctly. The slot must outlive the scope.
    ClientScope(asynUser** slot, asynUser* client) : _slot(slot), _previous(*slot) {
        *slot = client;
    }
    ~ClientScope() { *_slot = _previous; }
    // A copy would restore the slot a second time, perhaps after another write has set it, so
    // copying is forbidden.
    ClientScope(const ClientScope&) = delete;
    ClientScope& operator=(const ClientScope&) = delete;

  private:
    asynUser** _slot;
    asynUser* _previous;
};

}  // namespace

asynStatus VeraVARaruri::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    UTS_SCOPE("VeraVARaruri::writeInt32");
    ClientScope client(&_client, pasynUser);
    if (!ownsParameter(pasynUser->reason)) {
        ad::ParametersCallbackCaller cb(this, _asynAddr);
        return ADDriver::writeInt32(pasynUser, value);
    }
    /* Not the camera's: taken in every state. */
    if (pasynUser->reason == TvxCamReconnectPeriodId) {
        ad::ParametersCallbackCaller cb(this, _asynAddr);
        const asynStatus status = setReconnectPeriod(value);
        if (status != asynSuccess) {
            republishIntegerParam(pasynUser->reason);
        }
        return status;
    }
    ad::MutexLocker lock(_stateMutex, __FILE__, __LINE__);
    /* Camera commands of a write never interleave with those of the monitoring poll. */
    ad::MutexLocker cameraLock(_cameraMutex, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    const asynStatus status = _state.load()->writeInt32(this, pasynUser, value);
    if (status != asynSuccess) {
        republishIntegerParam(pasynUser->reason);
    }
    asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
              "%s:writeInt32: function=%d, name=%s, value=%d, status=%d\n", portName,
              pasynUser->reason, parameterName(pasynUser->reason), value, status);
    return status;
}

asynStatus VeraVARaruri::writeFloat64(asynUser* pasynUser, epicsFloat64 value) {
    UTS_SCOPE("VeraVARaruri::writeFloat64");
    ClientScope client(&_client, pasynUser);
    ad::MutexLocker cameraLock(_cameraMutex, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    if (pasynUser->reason != ADAcquireTime) {
        return ADDriver::writeFloat64(pasynUser, value);
    }
    const asynStatus status = setAcquireTime(value);
    if (status != asynSuccess) {
        republishDoubleParam(ADAcquireTime);
    }
    asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
              "%s:writeFloat64: function=%d, name=%s, value=%g, status=%d\n", portName,
              pasynUser->reason, parameterName(pasynUser->reason), value, status);
    return status;
}

const char* VeraVARaruri::parameterName(int index) {
    const char* name = nullptr;
    return getParamName(_asynAddr, index, &name) == asynSuccess && name != nullptr ? name : "?";
}

asynStatus VeraVARaruri::writeInt32Base(asynUser* pasynUser, epicsInt32 value) {
    struct Route {
        int VeraVARaruri::*param;
        asynStatus (VeraVARaruri::*setter)(epicsInt32 value);
    };
    static const Route routes[] = {
        {&VeraVARaruri::ADBinX, &VeraVARaruri::setADBinX},
        {&VeraVARaruri::ADBinY, &VeraVARaruri::setADBinY},
        {&VeraVARaruri::ADMinX, &VeraVARaruri::setADMinX},
        {&VeraVARaruri::ADMinY, &VeraVARaruri::setADMinY},
        {&VeraVARaruri::ADNumImages, &VeraVARaruri::setNumImages},
        {&VeraVARaruri::TvxCamExposureId, &VeraVARaruri::setExposure},
        {&VeraVARaruri::TvxCamDelayId, &VeraVARaruri::setDelay},
        {&VeraVARaruri::TvxCamDelayTimebaseId, &VeraVARaruri::setDelayTimebase},
        {&VeraVARaruri::TvxCamExposureTimebaseId, &VeraVARaruri::setExposureTimebase},
        {&VeraVARaruri::TvxCamTriggerModeId, &VeraVARaruri::setTriggerMode},
        {&VeraVARaruri::ADTriggerMode, &VeraVARaruri::setTriggerMode},
        {&VeraVARaruri::TvxCamMaxInternalBufferId, &VeraVARaruri::setMaxInternalBuffer},
        {&VeraVARaruri::TvxCamTimestampModeId, &VeraVARaruri::setTimestampMode},
        {&VeraVARaruri::TvxCamTriggerId, &VeraVARaruri::refuseTriggerWhileIdle},
        {&VeraVARaruri::NDColorMode, &VeraVARaruri::setColorMode},
    };
    for (const Route& route : routes) {
        if (pasynUser->reason == this->*route.param) {
            return (this->*route.setter)(value);
        }
    }
    /* The state machine alone publishes ADStatus; a client's value would misstate it. */
    if (pasynUser->reason == ADStatus) {
        return TVX_REFUSE(pasynUser, DbgError,
                          "ADStatus shows the driver's state; it is not written.");
    }
    /* Framework parameters that the start reads as an enumeration or a flag. */
    struct Range {
        int VeraVARaruri::*param;
        const char* name;
        epicsInt32 lowest;
        epicsInt32 highest;
    };
    static const Range ranges[] = {
        {&VeraVARaruri::NDDataType, "NDDataType", NDInt8, NDFloat64},
        {&VeraVARaruri::ADImageMode, "ADImageMode", ADImageSingle, ADImageContinuous},
        {&VeraVARaruri::ADReverseX, "ADReverseX", 0, 1},
        {&VeraVARaruri::ADReverseY, "ADReverseY", 0, 1},
    };
    for (const Range& range : ranges) {
        if (pasynUser->reason == this->*range.param &&
            (value < range.lowest || value > range.highest)) {
            return TVX_REFUSE(pasynUser, DbgError, "%s %d is outside its range, %d to %d.",
                              range.name, value, range.lowest, range.highest);
        }
    }
    return ADDriver::writeInt32(pasynUser, value);
}

bool VeraVARaruri::ownsParameter(int reason) const {
    static const int VeraVARaruri::*const owned[] = {
        /* The framework settings an acquisition or the camera takes, and the state. */
        &VeraVARaruri::ADAcquire,
        &VeraVARaruri::ADStatus,
        &VeraVARaruri::ADImageMode,
        &VeraVARaruri::ADNumImages,
        &VeraVARaruri::ADTriggerMode,
        &VeraVARaruri::ADAcquireTime,
        &VeraVARaruri::ADBinX,
        &VeraVARaruri::ADBinY,
        &VeraVARaruri::ADMinX,
        &VeraVARaruri::ADMinY,
        &VeraVARaruri::ADSizeX,
        &VeraVARaruri::ADSizeY,
        &VeraVARaruri::ADReverseX,
        &VeraVARaruri::ADReverseY,
        &VeraVARaruri::NDDataType,
        &VeraVARaruri::NDColorMode,
        /* The driver's own. */
        &VeraVARaruri::TvxCamExposureId,
        &VeraVARaruri::TvxCamDelayId,
        &VeraVARaruri::TvxCamExposureTimebaseId,
        &VeraVARaruri::TvxCamDelayTimebaseId,
        &VeraVARaruri::TvxCamTriggerId,
        &VeraVARaruri::TvxCamTriggerModeId,
        &VeraVARaruri::TvxCamSyncModeId,
        &VeraVARaruri::TvxCamExposureModeId,
        &VeraVARaruri::TvxCamRecordingStateId,
        &VeraVARaruri::TvxCamSerialNumberId,
        &VeraVARaruri::TvxCamCameraTemperatureId,
        &VeraVARaruri::TvxCamExternalTemperatureId,
        &VeraVARaruri::TvxCamMinDelayId,
        &VeraVARaruri::TvxCamMaxDelayId,
        &VeraVARaruri::TvxCamMinDelayStepId,
        &VeraVARaruri::TvxCamMinExposureId,
        &VeraVARaruri::TvxCamMaxExposureId,
        &VeraVARaruri::TvxCamMinExposureStepId,
        &VeraVARaruri::TvxCamMinCoolSetId,
        &VeraVARaruri::TvxCamMaxCoolSetId,
        &VeraVARaruri::TvxCamDefaultCoolSetId,
        &VeraVARaruri::TvxCamPowerDownModeId,
        &VeraVARaruri::TvxCamPixelRateId,
        &VeraVARaruri::TvxCamPixelRateValueId,
        &VeraVARaruri::TvxCamTimestampModeId,
        &VeraVARaruri::TvxCamFrameRateId,
        &VeraVARaruri::TvxCamFrameRateStatusId,
        &VeraVARaruri::TvxCamMinNDCallbackTimeId,
        &VeraVARaruri::TvxCamMaxNDCallbackTimeId,
        &VeraVARaruri::TvxCamMinImageProcessTimeId,
        &VeraVARaruri::TvxCamMaxImageProcessTimeId,
        &VeraVARaruri::TvxCamNumLostImagesId,
        &VeraVARaruri::TvxCamMaxInternalBufferId,
        &VeraVARaruri::TvxCamFrameModeId,
        &VeraVARaruri::TvxCamReconnectPeriodId,
    };
    for (const int VeraVARaruri::*param : owned) {
        if (reason == this->*param) {
            return true;
        }
    }
    return false;
}

asynStatus VeraVARaruri::setMaxInternalBuffer(epicsInt32 value) {
    // The grabber may keep or choose another size than the one asked for. The size in force is
    // published first, so clients see the true one even when the write is then refused.
    const size_t inForce = _grabber.setBufferSize(value);
    setIntegerParam(_asynAddr, TvxCamMaxInternalBufferId, static_cast<int>(inForce));
    // If a write of 5 leaves 10 in force, 10 is published and the client gets a refusal. The sign
    // is tested first because the cast turns -1 into a huge size_t.
    if (value < 0 || inForce != static_cast<size_t>(value)) {
        return TVX_REFUSE(_client, DbgWarning,
                          "Local frame queue size %d is outside %zu to %zu; %zu is in force.",
                          value, fg::GrabberGS::MinBufferSize, fg::GrabberGS::MaxBufferSize,
                          inForce);
    }
    return asynSuccess;
}

}  // namespace tvx
