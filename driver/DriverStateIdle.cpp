#include "DriverStateIdle.h"

#include "VeraVARaruri.h"
#include "utsDebug.h"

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
    /* A stop while idle (a scan tool making sure, a read-back written again) changes nothing
       and succeeds; Acquire is published again so that the record that wrote it reads Done,
       whatever its device support sent. */
    if (value == 0) {
        TVX_LOG(DbgInfo, "Acquire is already stopped.");
        driver->republishIntegerParam(driver->ADAcquire);
        return asynSuccess;
    }
    asynStatus status = driver->startAcquire();
    if (status == asynSuccess) {
        driver->setStateWOMutex(&VeraVARaruri::_driverStateAcquiring);
    }
    return status;
}

}  // namespace tvx
