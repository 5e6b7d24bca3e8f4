/*
 * Lists the value types a port parameter can have; createParam takes one of them together with the
 * parameter's name.
 */
#ifndef INC_asynParamType_H
#define INC_asynParamType_H

typedef enum {
    asynParamNotDefined,
    asynParamInt32,
    asynParamInt64,
    asynParamUInt32Digital,
    asynParamFloat64,
    asynParamOctet,
    asynParamInt8Array,
    asynParamInt16Array,
    asynParamInt32Array,
    asynParamInt64Array,
    asynParamFloat32Array,
    asynParamFloat64Array,
    asynParamGenericPointer
} asynParamType;

#endif
