/*
 * Default behaviour for a state: entering and leaving do nothing, and each integer write is
 * refused with an error.
 */
#include "DriverState.h"

#include "tvxRefusal.h"

namespace tvx {

DriverState::~DriverState() {}

void DriverState::enterState(VeraVARaruri*) {}

void DriverState::leaveState(VeraVARaruri*) {}

asynStatus DriverState::writeInt32(VeraVARaruri*, asynUser* pasynUser, epicsInt32) {
    return TVX_REFUSE(pasynUser, DbgError, "Driver is in wrong state!");
}

}  // namespace tvx
