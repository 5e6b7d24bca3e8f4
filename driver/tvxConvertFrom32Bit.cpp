/*
 * Instantiates the loops for 32-bit integer input, signed for NDInt32 and unsigned for anything
 * else.
 */
#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom32Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2) {
    return typeIn == NDInt32 ? convertFunctionFrom<epicsInt32>(typeOut, avx2)
                             : convertFunctionFrom<epicsUInt32>(typeOut, avx2);
}

}  // namespace tvx
