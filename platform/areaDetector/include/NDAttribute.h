#ifndef INC_NDAttribute_H
#define INC_NDAttribute_H

typedef enum {
    NDInt8,
    NDUInt8,
    NDInt16,
    NDUInt16,
    NDInt32,
    NDUInt32,
    NDInt64,
    NDUInt64,
    NDFloat32,
    NDFloat64
} NDDataType_t;

#endif
