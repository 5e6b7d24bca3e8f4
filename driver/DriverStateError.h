/*
 * The error state, which reports ADStatusError and inherits the base class's refusal of integer
 * writes.
 */
#ifndef TVX_DRIVER_STATE_ERROR_H
#define TVX_DRIVER_STATE_ERROR_H

#include "DriverState.h"

namespace tvx {

class DriverStateError : public DriverState {
  public:
    void enterState(VeraVARaruri* driver) override;
    void leaveState(VeraVARaruri* driver) override;
    ADStatus_t getState() override;
};

}  // namespace tvx

#endif
