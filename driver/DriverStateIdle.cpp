#include "DriverStateIdle.h"

#include "VeraVARaruri.h"
#include "tvxRefusal.h"

namespace tvx {

void DriverStateIdle::enterState(VeraVARaruri* driver) {
    driver->setIntegerParam(driver->_asynAddr, driver->ADStatus, ADStatusIdle);
    driver->setIntegerParam(driver->_asynAddr, driver->TvxCamRecordingStateId, 0);
    driver->setIntegerParam(driver->_asynAddr, driver->ADAcquire, 0);
}

void DriverStateIdle::leaveState(VeraVARaruri*) {}

ADStatus_t DriverStateIdle::getState() {
    return ADStatusIdle;
}

asynStatus DriverStateIdle::writeInt32(VeraVARaruri* driver, asynUser* pasynUser,
                                       epicsInt32 value) {
    if (pasynUser->reason != driver->ADAcquire) {
        return driver->writeInt32Base(pasynUser, value);
    }
    if (value == 0) {
        return TVX_REFUSE(pasynUser, DbgWarning, "Acquire is already stopped.");
    }
    asynStatus status = driver->startAcquire();
    if (status == asynSuccess) {
        driver->setStateWOMutex(&VeraVARaruri::_driverStateAcquiring);
    }
    return status;
}

}  // namespace tvx
