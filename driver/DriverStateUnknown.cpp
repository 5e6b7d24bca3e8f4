/*
 * Reports ADStatusInitializing and leaves everything else to the base class.
 */
#include "DriverStateUnknown.h"

namespace tvx {

ADStatus_t DriverStateUnknown::getState() {
    return ADStatusInitializing;
}

}  // namespace tvx
