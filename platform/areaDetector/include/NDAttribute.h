#ifndef INC_NDAttribute_H
#define INC_NDAttribute_H

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "epicsTypes.h"

#define ND_SUCCESS 0
#define ND_ERROR -1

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

typedef enum {
    NDAttrInt8 = NDInt8,
    NDAttrUInt8 = NDUInt8,
    NDAttrInt16 = NDInt16,
    NDAttrUInt16 = NDUInt16,
    NDAttrInt32 = NDInt32,
    NDAttrUInt32 = NDUInt32,
    NDAttrInt64 = NDInt64,
    NDAttrUInt64 = NDUInt64,
    NDAttrFloat32 = NDFloat32,
    NDAttrFloat64 = NDFloat64,
    NDAttrString,
    NDAttrUndefined
} NDAttrDataType_t;

typedef enum {
    NDAttrSourceDriver,
    NDAttrSourceParam,
    NDAttrSourceEPICSPV,
    NDAttrSourceFunct,
    NDAttrSourceConst,
    NDAttrSourceUndefined
} NDAttrSource_t;

typedef union {
    epicsInt8 i8;
    epicsUInt8 ui8;
    epicsInt16 i16;
    epicsUInt16 ui16;
    epicsInt32 i32;
    epicsUInt32 ui32;
    epicsInt64 i64;
    epicsUInt64 ui64;
    epicsFloat32 f32;
    epicsFloat64 f64;
} NDAttrValue;

/* A named value with a description and a source. The data type is fixed by the first value
   given; numbers are read back in any numeric type (a C cast), strings only as strings. */
class NDAttribute {
  public:
    NDAttribute(const char* pName, const char* pDescription, NDAttrSource_t sourceType,
                const char* pSource, NDAttrDataType_t dataType, void* pValue);
    NDAttribute(NDAttribute& attribute);
    static const char* attrSourceString(NDAttrSource_t type);
    virtual ~NDAttribute();
    /* The value of this attribute into pAttribute, or into a new copy when it is NULL. */
    virtual NDAttribute* copy(NDAttribute* pAttribute);
    virtual const char* getName();
    virtual const char* getDescription();
    virtual const char* getSource();
    virtual const char* getSourceInfo(NDAttrSource_t* pSourceType);
    virtual NDAttrDataType_t getDataType();
    virtual int getValueInfo(NDAttrDataType_t* pDataType, size_t* pDataSize);
    virtual int getValue(NDAttrDataType_t dataType, void* pValue, size_t dataSize = 0);
    virtual int getValue(std::string& value);
    virtual int setDataType(NDAttrDataType_t dataType);
    virtual int setValue(const void* pValue);
    virtual int setValue(const std::string& value);
    virtual int updateValue();

  private:
    template <typename T>
    int getValueT(void* pValue);

    std::string name_;
    std::string description_;
    NDAttrDataType_t dataType_;
    NDAttrValue value_;
    std::string string_;
    std::string source_;
    NDAttrSource_t sourceType_;
    std::string sourceTypeString_;
};

#endif
