/*
 * Instantiates the loops for 8-bit input, with signedness chosen by typeIn; an invalid typeOut
 * gives NULL.
 */
#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom8Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2) {
    return typeIn == NDInt8 ? convertFunctionFrom<epicsInt8>(typeOut, avx2)
                            : convertFunctionFrom<epicsUInt8>(typeOut, avx2);
}

}  // namespace tvx
