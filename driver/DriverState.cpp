/*
 * Gives a driver state its defaults: entering and leaving do nothing and an integer write is
 * refused, so a derived state overrides just what it handles.
 */
#include "DriverState.h"

#include "tvxRefusal.h"

namespace tvx {

// A status without a case here, such as ADStatusReadout, comes out as "unknown".
const char* driverStateName(ADStatus_t state) {
    switch (state) {
        case ADStatusIdle:
            return "idle";
        case ADStatusAcquire:
            return "acquiring";
        case ADStatusError:
            return "error";
        case ADStatusInitializing:
            return "initializing";
        case ADStatusDisconnected:
            return "disconnected";
        default:
            return "unknown";
    }
}

DriverState::~DriverState() {}

void DriverState::enterState(VeraVARaruri*) {}

void DriverState::leaveState(VeraVARaruri*) {}

asynStatus DriverState::writeInt32(VeraVARaruri*, asynUser* pasynUser, epicsInt32) {
    return TVX_REFUSE(pasynUser, DbgError, "Driver is in wrong state!");
}

}  // namespace tvx
