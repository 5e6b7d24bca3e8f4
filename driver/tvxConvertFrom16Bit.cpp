#include "tvxConvertKernels.h"

namespace tvx {

ConvertFunction convertFunctionFrom16Bit(NDDataType_t typeIn, NDDataType_t typeOut) {
    return typeIn == NDInt16 ? convertFunctionFrom<epicsInt16>(typeOut)
                             : convertFunctionFrom<epicsUInt16>(typeOut);
}

}  // namespace tvx
