#ifndef TVX_DRIVER_STATE_H
#define TVX_DRIVER_STATE_H

#include "ADDriver.h"
#include "asynDriver.h"
#include "epicsTypes.h"

namespace tvx {

class VeraVARaruri;

/* The name of a state in traces and reports: idle, acquiring, error, initializing,
   disconnected. */
const char* driverStateName(ADStatus_t state);

/* A state of the driver: what it reports in ADStatus and how it takes integer writes. States
   hold no data and are shared by all drivers. */
class DriverState {
  public:
    virtual ~DriverState();
    virtual void enterState(VeraVARaruri* driver);
    virtual void leaveState(VeraVARaruri* driver);
    virtual ADStatus_t getState() = 0;
    /* Refuses every write. */
    virtual asynStatus writeInt32(VeraVARaruri* driver, asynUser* pasynUser, epicsInt32 value);
};

}  // namespace tvx

#endif
