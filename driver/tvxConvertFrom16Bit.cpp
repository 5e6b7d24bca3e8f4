/*
 * Instantiates the loops for 16-bit input; any typeIn other than NDInt16 is read as unsigned.
 */
#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom16Bit(NDDataType_t typeIn, NDDataType_t typeOut, bool avx2) {
    return typeIn == NDInt16 ? convertFunctionFrom<epicsInt16>(typeOut, avx2)
                             : convertFunctionFrom<epicsUInt16>(typeOut, avx2);
}

}  // namespace tvx
