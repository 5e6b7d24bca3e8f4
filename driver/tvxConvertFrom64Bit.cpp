/*
 * Instantiates the loops for 64-bit integer input; callers must pass only NDInt64 or NDUInt64.
 */
#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom64Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2) {
    return typeIn == NDInt64 ? convertFunctionFrom<epicsInt64>(typeOut, avx2)
                             : convertFunctionFrom<epicsUInt64>(typeOut, avx2);
}

}  // namespace tvx
