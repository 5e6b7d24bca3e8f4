#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFromFloat(NDDataType_t typeIn, NDDataType_t typeOut) {
    return typeIn == NDFloat32 ? convertFunctionFrom<epicsFloat32>(typeOut)
                               : convertFunctionFrom<epicsFloat64>(typeOut);
}

}  // namespace tvx
