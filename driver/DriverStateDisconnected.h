#ifndef TVX_DRIVER_STATE_DISCONNECTED_H
#define TVX_DRIVER_STATE_DISCONNECTED_H

#include "DriverState.h"

namespace tvx {

/* The camera stopped answering and the driver waits for it to come back: the port reports
   itself disconnected and the camera's parameters carry asynDisconnected until then. */
class DriverStateDisconnected : public DriverState {
  public:
    void enterState(VeraVARaruri* driver) override;
    void leaveState(VeraVARaruri* driver) override;
    ADStatus_t getState() override;
};

}  // namespace tvx

#endif
