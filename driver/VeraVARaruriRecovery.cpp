/* The camera's loss and return: the port disconnected while the camera does not answer, and the
   devices reopened with the settings of before once it does. */

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxRefusal.h"
#include "utsDebug.h"

namespace tvx {

asynStatus VeraVARaruri::setReconnectPeriod(epicsInt32 value) {
    if (value < 0) {
        return TVX_REFUSE(_client, DbgError,
                          "Reconnect period %d s is below 0 (0 turns the reconnection off).",
                          value);
    }
    return setIntegerParam(_asynAddr, TvxCamReconnectPeriodId, value);
}

int VeraVARaruri::reconnectPeriod() {
    epicsInt32 seconds = 0;
    getIntegerParam(_asynAddr, TvxCamReconnectPeriodId, &seconds);
    return seconds;
}

void VeraVARaruri::loseCamera(const char* reason) {
    const int period = reconnectPeriod();
    if (period <= 0) {
        setErrorState("%s", reason);
        return;
    }
    ad::MutexLocker lock(_stateMutex, __FILE__, __LINE__);
    setErrorMessage("%s Trying to reconnect every %d s.", reason, period);
    enterAfterFault(&_driverStateDisconnected);
}

void VeraVARaruri::showCameraReachable(bool reachable) {
    /* The values that come from the camera: the records show them as disconnected. */
    const int fromCamera[] = {TvxCamExposureId,
                              TvxCamDelayId,
                              TvxCamExposureTimebaseId,
                              TvxCamDelayTimebaseId,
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
                              TvxCamPixelRateValueId,
                              TvxCamTimestampModeId,
                              ADAcquireTime,
                              ADTriggerMode,
                              ADTemperatureActual};
    for (int index : fromCamera) {
        setParamStatus(_asynAddr, index, reachable ? asynSuccess : asynDisconnected);
    }
    deviceIsReachable = reachable;
    if (reachable) {
        pasynManager->exceptionConnect(pasynUserSelf);
    } else {
        pasynManager->exceptionDisconnect(pasynUserSelf);
    }
}

void VeraVARaruri::reconnectCamera() {
    ad::Locker lock(this, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    ad::MutexLocker stateLock(_stateMutex, __FILE__, __LINE__);
    if (_state.load() != &_driverStateDisconnected) {
        return;
    }
    ad::MutexLocker cameraLock(_cameraMutex, __FILE__, __LINE__);
    /* The session of the lost camera goes; a camera that does not answer yet is tried again. */
    _camera.Close_Cam();
    if (_camera.Open_Cam(_grabberId) != 0) {
        return;
    }
    WORD type = 0;
    if (_camera.TVX_GetCameraType(&type, &_serialnumber) != 0) {
        _camera.Close_Cam();
        return;
    }
    if (type != SupportedCameraType) {
        _camera.Close_Cam();
        setErrorMessage("The camera that answers again is of type 0x%x, not a Talvix GS (0x%x).",
                        static_cast<unsigned>(type), static_cast<unsigned>(SupportedCameraType));
        failReconnection();
        return;
    }
    const int grabberErr = _grabber.board().open(static_cast<int>(_grabberId));
    if (grabberErr != 0) {
        setErrorMessage("The camera answers again, but the grabber cannot be opened. Error: 0x%x",
                        static_cast<unsigned>(grabberErr));
        failReconnection();
        return;
    }
    if (makeBaseConfig() != 0) {
        const std::string reason = _strMsg;
        setErrorMessage("The camera answers again, but its base configuration failed: %s",
                        reason.c_str());
        failReconnection();
        return;
    }
    readInfo();
    setStateWOMutex(&_driverStateIdle);
    restoreCameraSettings();
    setStatusMessage("The camera answers again: reconnected, with the settings of before.");
    TVX_LOG(DbgWarning, "%s", _strMsg.c_str());
}

void VeraVARaruri::failReconnection() {
    TVX_LOG(DbgError, "%s", _strMsg.c_str());
    setStateWOMutex(&_driverStateError);
}

void VeraVARaruri::restoreCameraSettings() {
    sendTiming();
    publishReadBack(readTiming());
    epicsInt32 mode = 0;
    getIntegerParam(_asynAddr, TvxCamTriggerModeId, &mode);
    setTriggerMode(mode);
    getIntegerParam(_asynAddr, TvxCamTimestampModeId, &mode);
    setTimestampMode(mode);
}

}  // namespace tvx
