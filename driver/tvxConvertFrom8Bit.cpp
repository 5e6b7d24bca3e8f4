#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom8Bit(NDDataType_t typeIn, NDDataType_t typeOut) {
    return typeIn == NDInt8 ? convertFunctionFrom<epicsInt8>(typeOut)
                            : convertFunctionFrom<epicsUInt8>(typeOut);
}

}  // namespace tvx
