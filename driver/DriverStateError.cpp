/*
 * Publishes the error status and the driver's message; _strMsg must be filled before this state is
 * entered, because entry copies it.
 */
#include "DriverStateError.h"

#include "VeraVARaruri.h"

namespace tvx {

void DriverStateError::enterState(VeraVARaruri* driver) {
    driver->setIntegerParam(driver->_asynAddr, driver->ADStatus, ADStatusError);
    driver->setStringParam(driver->_asynAddr, driver->ADStatusMessage, driver->_strMsg);
}

void DriverStateError::leaveState(VeraVARaruri*) {}

ADStatus_t DriverStateError::getState() {
    return ADStatusError;
}

}  // namespace tvx
