/* The monitoring thread: temperatures and recording state, the camera's loss when it stops
   answering, and the attempts to reconnect it. */

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "utsDebug.h"

namespace tvx {

// Thread entry with the plain signature a thread API takes. drvPvt must be the driver object
// itself, since the cast from void* is unchecked; the function returns when monitoring() does.
void getSensorTemperatureWrapper(void* drvPvt) {
    static_cast<VeraVARaruri*>(drvPvt)->monitoring();
}

void VeraVARaruri::monitoring() {
    UTS_SCOPE("******** MONITORING ********");
    /* The first poll comes when init has set the state, which it signals. */
    _monitoringWakeup.wait();
    while (_exitRequested) {
        const ADStatus_t state = getState();
        if (state == ADStatusIdle || state == ADStatusAcquire) {
            pollCamera(state);
        } else if (state == ADStatusDisconnected) {
            reconnectCamera();
        }
        /* A count of folded log lines waits for no later line longer than a cycle. */
        uts::flushRepeatedLines();
        double pause = _monitoringPeriod;
        if (getState() == ADStatusDisconnected) {
            ad::Locker lock(this, __FILE__, __LINE__);
            const int period = reconnectPeriod();
            pause = period > 0 ? period : _monitoringPeriod;
        }
        _monitoringWakeup.wait(pause);
    }
}

void VeraVARaruri::pollCamera(ADStatus_t state) {
    DWORD err = 0;
    {
        ad::MutexLocker cameraLock(_cameraMutex, __FILE__, __LINE__);
        err = _camera.TVX_GetTemperature(&_sCCDTemp, &_sCAMTemp, &_sExtTemp);
        if (err != 0) {
            TVX_REPORT(pasynUserSelf, DbgError, " err:%d %s", static_cast<int>(err),
                       "TVX_GetTemperature");
        }
        err = _camera.TVX_GetRecordingState(&_recordingState);
        if (err != 0) {
            TVX_REPORT(pasynUserSelf, DbgError, " err:%d %s", static_cast<int>(err),
                       "TVX_GetRecordingState");
        }
    }
    ad::Locker lock(this, __FILE__, __LINE__);
    ad::ParametersCallbackCaller callbacks(this, _asynAddr);
    if (err != 0) {
        loseCamera("Can't read camera status. Probably camera is not connected.");
    }
    publishTemperatures(_sCCDTemp, _sCAMTemp, _sExtTemp);
    setIntegerParam(_asynAddr, TvxCamRecordingStateId, _recordingState);
    showFrameStall();
    if (state == ADStatusAcquire) {
        showFrameDrop();
    }
}

// Only stores the flag and wakes the monitoring thread. The status message changes later, in
// showFrameStall(), under the port lock, so the caller needs no port lock here.
void VeraVARaruri::frameStallChanged(bool stalled) {
    _frameStalled = stalled;
    _monitoringWakeup.signal();
}

void VeraVARaruri::frameMemoryChanged(bool withoutMemory) {
    _framesWithoutMemory = withoutMemory;
    _monitoringWakeup.signal();
}

// Acts on a change only: with the flag true and nothing shown the message is set once, later
// passes find both equal and return, and a flag back to false clears it. The state is read again
// because the poll may just have set the error state, whose message must not be overwritten.
void VeraVARaruri::showFrameStall() {
    const bool stalled = _frameStalled.load();
    if (stalled == _frameStallShown || getState() != ADStatusAcquire) {
        return;
    }
    _frameStallShown = stalled;
    if (stalled) {
        setStatusMessage(
            "No frame from the grabber for %g s while the camera runs free: check the Camera Link "
            "cable, the grabber and the camera's power.",
            _frameStallSeconds);
    } else {
        clearStatusMessage();
    }
}

// All three values are set even if one fails. The statuses are ORed, so 0 means success, but a
// nonzero result may mix several codes and is no single asynStatus.
int VeraVARaruri::publishTemperatures(SHORT sensor, SHORT camera, SHORT external) {
    int status = setDoubleParam(_asynAddr, ADTemperatureActual, static_cast<double>(sensor));
    status |= setIntegerParam(_asynAddr, TvxCamExternalTemperatureId, external);
    status |= setIntegerParam(_asynAddr, TvxCamCameraTemperatureId, camera);
    return status;
}

}  // namespace tvx
