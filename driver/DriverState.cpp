#include "DriverState.h"

#include "utsDebug.h"

namespace tvx {

DriverState::~DriverState() {}

void DriverState::enterState(VeraVARaruri*) {}

void DriverState::leaveState(VeraVARaruri*) {}

asynStatus DriverState::writeInt32(VeraVARaruri*, asynUser*, epicsInt32) {
    TVX_LOG(DbgError, "Driver is in wrong state!");
    return asynError;
}

}  // namespace tvx
