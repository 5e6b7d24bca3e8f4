#include "DriverStateAcquisition.h"

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxRefusal.h"

namespace tvx {

void DriverStateAcquisition::enterState(VeraVARaruri* driver) {
    driver->setIntegerParam(driver->_asynAddr, driver->ADStatus, ADStatusAcquire);
    driver->setIntegerParam(driver->_asynAddr, driver->TvxCamRecordingStateId, 1);
    /* Reads 1 until the acquisition ends by any path, so that a put with completion on
       ADAcquire returns when it ends. */
    driver->setIntegerParam(driver->_asynAddr, driver->ADAcquire, 1);
}

void DriverStateAcquisition::leaveState(VeraVARaruri* driver) {
    const int addr = driver->_asynAddr;
    /* The driver is idle afterwards whatever the devices answer; a failure is only logged.
       The grabber stops first: once its last pass has ended, the lost count is complete. */
    const int grabberErr = driver->_grabber.stopAcquire();
    if (grabberErr != 0) {
        TVX_LOG(DbgError, "The grabber refused to stop. Error: 0x%x",
                static_cast<unsigned int>(grabberErr));
    }
    driver->setIntegerParam(addr, driver->TvxCamNumLostImagesId,
                            static_cast<int>(driver->numLostImages()));
    driver->publishImageProcessingTimes();
    driver->setIntegerParam(addr, driver->TvxCamMinNDCallbackTimeId,
                            static_cast<int>(driver->_minNDCallbackTime.load()));
    driver->setIntegerParam(addr, driver->TvxCamMaxNDCallbackTimeId,
                            static_cast<int>(driver->_maxNDCallbackTime.load()));
    DWORD cameraErr = 0;
    {
        ad::MutexLocker lock(driver->_cameraMutex, __FILE__, __LINE__);
        cameraErr = driver->_camera.TVX_SetRecordingState(0);
    }
    if (cameraErr != 0) {
        TVX_LOG(DbgError, "Unable to switch recording off: TVX_SetRecordingState(0). Error: 0x%x",
                cameraErr);
    }
    driver->setIntegerParam(addr, driver->ADAcquire, 0);
}

ADStatus_t DriverStateAcquisition::getState() {
    return ADStatusAcquire;
}

asynStatus DriverStateAcquisition::writeInt32(VeraVARaruri* driver, asynUser* pasynUser,
                                              epicsInt32 value) {
    const int reason = pasynUser->reason;
    if (reason == driver->ADAcquire) {
        if (value == 0) {
            driver->setStateWOMutex(&VeraVARaruri::_driverStateIdle);
            return asynSuccess;
        }
        return TVX_REFUSE(pasynUser, DbgError, "Acquisition couldn't be started from this state.");
    }
    if (reason == driver->TvxCamTriggerId) {
        /* A command, not a setting: its record reads Done again whatever the trigger did. */
        driver->republishIntegerParam(driver->TvxCamTriggerId);
        return driver->triggerCamera();
    }
    if (reason == driver->ADAcquireTime) {
        return driver->setAcquireTime(static_cast<epicsFloat64>(value));
    }
    if (reason == driver->TvxCamExposureId) {
        return driver->setExposure(value);
    }
    if (reason == driver->TvxCamDelayId) {
        return driver->setDelay(value);
    }
    return TVX_REFUSE(pasynUser, DbgError,
                      "Settings couldn't be done in this state. Stop acquisition first!");
}

}  // namespace tvx
