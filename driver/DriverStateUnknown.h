/*
 * A state that adds only its status, so integer writes are refused.
 */
#ifndef TVX_DRIVER_STATE_UNKNOWN_H
#define TVX_DRIVER_STATE_UNKNOWN_H

#include "DriverState.h"

namespace tvx {

class DriverStateUnknown : public DriverState {
  public:
    ADStatus_t getState() override;
};

}  // namespace tvx

#endif
