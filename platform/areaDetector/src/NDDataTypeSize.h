#ifndef INC_NDDataTypeSize_H
#define INC_NDDataTypeSize_H

#include <stddef.h>

#include "NDAttribute.h"

/* Bytes per element of a data type; 0 for a value that is no NDDataType_t. */
inline size_t ndDataTypeSize(NDDataType_t type) {
    switch (type) {
        case NDInt8:
        case NDUInt8:
            return 1;
        case NDInt16:
        case NDUInt16:
            return 2;
        case NDInt32:
        case NDUInt32:
        case NDFloat32:
            return 4;
        case NDInt64:
        case NDUInt64:
        case NDFloat64:
            return 8;
    }
    return 0;
}

#endif
