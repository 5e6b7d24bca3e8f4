/*
 * The idle state, in which settings can be written and a nonzero write to ADAcquire starts an
 * acquisition.
 */
#ifndef TVX_DRIVER_STATE_IDLE_H
#define TVX_DRIVER_STATE_IDLE_H

#include "DriverState.h"

namespace tvx {

class DriverStateIdle : public DriverState {
  public:
    void enterState(VeraVARaruri* driver) override;
    void leaveState(VeraVARaruri* driver) override;
    ADStatus_t getState() override;
    asynStatus writeInt32(VeraVARaruri* driver, asynUser* pasynUser, epicsInt32 value) override;
};

}  // namespace tvx

#endif
