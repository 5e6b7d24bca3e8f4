#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom64Bit(NDDataType_t typeIn, NDDataType_t typeOut) {
    return typeIn == NDInt64 ? convertFunctionFrom<epicsInt64>(typeOut)
                             : convertFunctionFrom<epicsUInt64>(typeOut);
}

}  // namespace tvx
