/*
 * Holds one named value with its description and source, either a number or a string. The type
 * starts undefined and can be set once; from then on setValue() stores by that type and the
 * getValue() overloads read by it. Numbers live in value_ and strings in string_, and dataType_
 * decides which of the two counts. Numbers convert between numeric types on reading, but numbers
 * and strings do not convert into each other. There is no locking here, so callers that share an
 * attribute between threads must arrange it.
 */
#include "NDAttribute.h"

#include <string.h>

namespace {

// Indexed directly by the enum value in attrSourceString(), so the order must follow
// NDAttrSource_t.
const char* const sourceStrings[] = {"DRIVER", "PARAM", "EPICS_PV", "FUNCTION", "CONST"};

const char* sourceTypeName(NDAttrSource_t type) {
    switch (type) {
        case NDAttrSourceDriver:
            return "NDAttrSourceDriver";
        case NDAttrSourceParam:
            return "NDAttrSourceParam";
        case NDAttrSourceEPICSPV:
            return "NDAttrSourceEPICSPV";
        case NDAttrSourceFunct:
            return "NDAttrSourceFunct";
        case NDAttrSourceConst:
            return "NDAttrSourceConst";
        default:
            return "Undefined";
    }
}

// Bytes that a stored number takes, used both to report the size and to limit the copy in
// setValue(). Strings and the undefined type give 0.
size_t numberSize(NDAttrDataType_t type) {
    switch (type) {
        case NDAttrInt8:
        case NDAttrUInt8:
            return 1;
        case NDAttrInt16:
        case NDAttrUInt16:
            return 2;
        case NDAttrInt32:
        case NDAttrUInt32:
        case NDAttrFloat32:
            return 4;
        case NDAttrInt64:
        case NDAttrUInt64:
        case NDAttrFloat64:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

// The range check comes before the lookup, because a value outside the enum's named sources would
// index past the table.
const char* NDAttribute::attrSourceString(NDAttrSource_t type) {
    return type >= NDAttrSourceDriver && type < NDAttrSourceUndefined ? sourceStrings[type]
                                                                      : "UNDEFINED";
}

NDAttribute::NDAttribute(const char* pName, const char* pDescription, NDAttrSource_t sourceType,
                         const char* pSource, NDAttrDataType_t dataType, void* pValue)
    : name_(pName ? pName : ""),
      description_(pDescription ? pDescription : ""),
      dataType_(NDAttrUndefined),
      value_(),
      source_(pSource ? pSource : ""),
      sourceType_(sourceType >= NDAttrSourceDriver && sourceType < NDAttrSourceUndefined
                      ? sourceType
                      : NDAttrSourceUndefined),
      sourceTypeString_(sourceTypeName(sourceType)) {
    // The type must be set before the value, as setValue() stores nothing while the type is
    // undefined. Without pValue the type stays undefined, whatever dataType says, until
    // setDataType() is called.
    if (pValue) {
        setDataType(dataType);
        setValue(pValue);
    }
}

NDAttribute::NDAttribute(NDAttribute& attribute)
    : name_(attribute.name_),
      description_(attribute.description_),
      dataType_(attribute.dataType_),
      value_(attribute.value_),
      string_(attribute.string_),
      source_(attribute.source_),
      sourceType_(attribute.sourceType_),
      sourceTypeString_(attribute.sourceTypeString_) {}

NDAttribute::~NDAttribute() = default;

// With a null pOut the result is a new attribute that the caller owns. Otherwise only the value is
// transferred, and the name, description and source of pOut stay as they are.
NDAttribute* NDAttribute::copy(NDAttribute* pOut) {
    if (!pOut) {
        return new NDAttribute(*this);
    }
    if (dataType_ == NDAttrString) {
        pOut->setValue(string_.c_str());
    } else {
        pOut->setValue(&value_);
    }
    return pOut;
}

const char* NDAttribute::getName() {
    return name_.c_str();
}

const char* NDAttribute::getDescription() {
    return description_.c_str();
}

const char* NDAttribute::getSource() {
    return source_.c_str();
}

const char* NDAttribute::getSourceInfo(NDAttrSource_t* pSourceType) {
    if (pSourceType) {
        *pSourceType = sourceType_;
    }
    return sourceTypeString_.c_str();
}

NDAttrDataType_t NDAttribute::getDataType() {
    return dataType_;
}

// The size of a string includes its terminating null, so "abc" reports 4. An undefined attribute
// succeeds too, with size 0.
int NDAttribute::getValueInfo(NDAttrDataType_t* pDataType, size_t* pDataSize) {
    if (!pDataType || !pDataSize) {
        return ND_ERROR;
    }
    *pDataType = dataType_;
    *pDataSize = dataType_ == NDAttrString ? string_.size() + 1 : numberSize(dataType_);
    return ND_SUCCESS;
}

// Reads the member of value_ that matches dataType_ and casts it to T, which getValue() picks from
// the requested type. The cast follows the C++ rules: a stored Float64 of 3.9 read as Int32 gives
// 3, and an Int32 of 300 read as UInt8 gives 44. pValue must point to a T.
template <typename T>
int NDAttribute::getValueT(void* pValue) {
    T* out = static_cast<T*>(pValue);
    switch (dataType_) {
        case NDAttrInt8:
            *out = static_cast<T>(value_.i8);
            return ND_SUCCESS;
        case NDAttrUInt8:
            *out = static_cast<T>(value_.ui8);
            return ND_SUCCESS;
        case NDAttrInt16:
            *out = static_cast<T>(value_.i16);
            return ND_SUCCESS;
        case NDAttrUInt16:
            *out = static_cast<T>(value_.ui16);
            return ND_SUCCESS;
        case NDAttrInt32:
            *out = static_cast<T>(value_.i32);
            return ND_SUCCESS;
        case NDAttrUInt32:
            *out = static_cast<T>(value_.ui32);
            return ND_SUCCESS;
        case NDAttrInt64:
            *out = static_cast<T>(value_.i64);
            return ND_SUCCESS;
        case NDAttrUInt64:
            *out = static_cast<T>(value_.ui64);
            return ND_SUCCESS;
        case NDAttrFloat32:
            *out = static_cast<T>(value_.f32);
            return ND_SUCCESS;
        case NDAttrFloat64:
            *out = static_cast<T>(value_.f64);
            return ND_SUCCESS;
        default:
            return ND_ERROR;
    }
}

int NDAttribute::getValue(NDAttrDataType_t dataType, void* pValue, size_t dataSize) {
    if (!pValue || dataType_ == NDAttrUndefined) {
        return ND_ERROR;
    }
    if (dataType_ == NDAttrString) {
        if (dataType != NDAttrString) {
            return ND_ERROR;
        }
        // Size 0 means that the caller vouches for room for the whole string and its null.
        if (dataSize == 0) {
            dataSize = string_.size() + 1;
        }
        // One byte is kept for the null: "detector" read with dataSize 5 copies 4 characters and
        // yields "dete". A string of 4 characters fits into the same buffer whole.
        const size_t length = string_.size() < dataSize ? string_.size() : dataSize - 1;
        memcpy(pValue, string_.data(), length);
        static_cast<char*>(pValue)[length] = '\0';
        return ND_SUCCESS;
    }
    switch (dataType) {
        case NDAttrInt8:
            return getValueT<epicsInt8>(pValue);
        case NDAttrUInt8:
            return getValueT<epicsUInt8>(pValue);
        case NDAttrInt16:
            return getValueT<epicsInt16>(pValue);
        case NDAttrUInt16:
            return getValueT<epicsUInt16>(pValue);
        case NDAttrInt32:
            return getValueT<epicsInt32>(pValue);
        case NDAttrUInt32:
            return getValueT<epicsUInt32>(pValue);
        case NDAttrInt64:
            return getValueT<epicsInt64>(pValue);
        case NDAttrUInt64:
            return getValueT<epicsUInt64>(pValue);
        case NDAttrFloat32:
            return getValueT<epicsFloat32>(pValue);
        case NDAttrFloat64:
            return getValueT<epicsFloat64>(pValue);
        default:
            return ND_ERROR;
    }
}

// Fails for numbers instead of formatting them, so a caller can use the result to tell strings
// from numbers.
int NDAttribute::getValue(std::string& value) {
    if (dataType_ != NDAttrString) {
        return ND_ERROR;
    }
    value = string_;
    return ND_SUCCESS;
}

// Repeating the current type succeeds, while changing a type once set is refused. The range test
// relies on the enum placing the usable types from NDAttrInt8 to NDAttrString.
int NDAttribute::setDataType(NDAttrDataType_t dataType) {
    if (dataType == dataType_) {
        return ND_SUCCESS;
    }
    if (dataType_ != NDAttrUndefined || dataType < NDAttrInt8 || dataType > NDAttrString) {
        return ND_ERROR;
    }
    dataType_ = dataType;
    return ND_SUCCESS;
}

int NDAttribute::setValue(const void* pValue) {
    // Storing into an attribute without a type counts as success but keeps nothing. This test
    // precedes the null test, so null is accepted here as well.
    if (dataType_ == NDAttrUndefined) {
        return ND_SUCCESS;
    }
    if (!pValue) {
        return ND_ERROR;
    }
    if (dataType_ == NDAttrString) {
        // Reads up to the first null character, so pValue must be a terminated string when the
        // type is NDAttrString.
        string_ = static_cast<const char*>(pValue);
        return ND_SUCCESS;
    }
    // Copies only as many bytes as the type has, so pValue must point to a number of exactly the
    // stored type; nothing is converted on the way in.
    memcpy(&value_, pValue, numberSize(dataType_));
    return ND_SUCCESS;
}

// Unlike the pointer overload, this one keeps null characters inside the string and refuses an
// attribute that is not already of string type.
int NDAttribute::setValue(const std::string& value) {
    if (dataType_ != NDAttrString) {
        return ND_ERROR;
    }
    string_ = value;
    return ND_SUCCESS;
}

// There is no outside source to read from here, so the value stays what setValue() last stored.
int NDAttribute::updateValue() {
    return ND_SUCCESS;
}
