#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom32Bit(NDDataType_t typeIn, NDDataType_t typeOut) {
    return typeIn == NDInt32 ? convertFunctionFrom<epicsInt32>(typeOut)
                             : convertFunctionFrom<epicsUInt32>(typeOut);
}

}  // namespace tvx
