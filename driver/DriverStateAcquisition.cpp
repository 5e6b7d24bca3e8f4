#include "DriverStateAcquisition.h"

#include "VeraVARaruri.h"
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
    driver->setIntegerParam(driver->_asynAddr, driver->ADAcquire, 0);
}

ADStatus_t DriverStateAcquisition::getState() {
    return ADStatusAcquire;
}

asynStatus DriverStateAcquisition::writeInt32(VeraVARaruri* driver, asynUser* pasynUser,
                                              epicsInt32 value) {
    const int reason = pasynUser->reason;
    if (reason == driver->ADAcquire) {
        if (value == 0) {
            return driver->stopAcquire();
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
