/*
 * Shows a lost camera while the driver is in this state; integer writes fall to the base class,
 * which refuses them.
 */
#include "DriverStateDisconnected.h"

#include "VeraVARaruri.h"

namespace tvx {

void DriverStateDisconnected::enterState(VeraVARaruri* driver) {
    driver->setIntegerParam(driver->_asynAddr, driver->ADStatus, ADStatusDisconnected);
    // The reason must be in _strMsg before this state is entered.
    driver->setStringParam(driver->_asynAddr, driver->ADStatusMessage, driver->_strMsg);
    driver->showCameraReachable(false);
}

void DriverStateDisconnected::leaveState(VeraVARaruri* driver) {
    driver->showCameraReachable(true);
}

ADStatus_t DriverStateDisconnected::getState() {
    return ADStatusDisconnected;
}

}  // namespace tvx
