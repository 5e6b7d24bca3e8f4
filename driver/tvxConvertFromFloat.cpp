/*
 * Instantiates the loops for floating-point input; any typeIn other than NDFloat32 is read as
 * double.
 */
#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFromFloat(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2) {
    return typeIn == NDFloat32 ? convertFunctionFrom<epicsFloat32>(typeOut, avx2)
                               : convertFunctionFrom<epicsFloat64>(typeOut, avx2);
}

}  // namespace tvx
