/* tvx::ArrayConverter against the framework's NDArrayPool::convert on the same inputs. Built
   against the stand-ins by CMake and against an installed ADCore by tests/framework. */
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "NDArray.h"
#include "asynNDArrayDriver.h"
#include "epicsTypes.h"
#include "tvxArrayConverter.h"

/* For the comparisons and messages of the tests; the framework has neither. */
static bool operator==(const NDDimension_t& a, const NDDimension_t& b) {
    return a.size == b.size && a.offset == b.offset && a.binning == b.binning &&
           a.reverse == b.reverse;
}

// Stands in the global namespace with NDDimension_t, like the comparison above, because templates
// of GoogleTest and the standard library look such operators up in the namespace of their
// operands.
static std::ostream& operator<<(std::ostream& os, const NDDimension_t& d) {
    return os << "{" << d.size << ", " << d.offset << ", " << d.binning << ", " << d.reverse << "}";
}

namespace {

/* A pool of the tests, through a driver of its own on the port of that name, made at its first
   use and kept to the end of the program: the framework's pool reports its errors through the
   driver. */
NDArrayPool* testPool(const std::string& port, size_t maxMemory = 0) {
    static std::map<std::string, std::unique_ptr<asynNDArrayDriver>> drivers;
    // A reference into the map: an unknown port inserts an empty pointer, which is filled in
    // place. For a port already known maxMemory has no effect, so a pool with another limit needs
    // another port name.
    std::unique_ptr<asynNDArrayDriver>& driver = drivers[port];
    if (!driver) {
        driver =
            std::make_unique<asynNDArrayDriver>(port.c_str(), 1, 0, maxMemory, 0, 0, 0, 1, 0, 0);
    }
    return driver->pNDArrayPool;
}

/* Name, type and value of every attribute, in the list's order. */
std::vector<std::string> describeAttributes(NDArray* pArray) {
    std::vector<std::string> described;
    NDAttributeList* pList = pArray->pAttributeList;
    for (NDAttribute* p = pList->next(NULL); p != NULL; p = pList->next(p)) {
        std::string value;
        double number = 0;
        // Numbers of any type are read as double and so share one format, as in "Gain 9 4.000000";
        // strings are read as they are.
        if (p->getDataType() != NDAttrString) {
            p->getValue(NDAttrFloat64, &number);
            value = std::to_string(number);
        } else {
            p->getValue(value);
        }
        described.push_back(std::string(p->getName()) + " " + std::to_string(p->getDataType()) +
                            " " + value);
    }
    return described;
}

const NDDataType_t kTypes[] = {NDInt8,   NDUInt8, NDInt16,  NDUInt16,  NDInt32,
                               NDUInt32, NDInt64, NDUInt64, NDFloat32, NDFloat64};

// The names stand in the order of the enumeration's values, so the type itself is the index:
// NDUInt16 is 3.
const char* typeName(NDDataType_t type) {
    static const char* const names[] = {"Int8",   "UInt8", "Int16",  "UInt16",  "Int32",
                                        "UInt32", "Int64", "UInt64", "Float32", "Float64"};
    return names[type];
}

bool isFloat(NDDataType_t type) {
    return type == NDFloat32 || type == NDFloat64;
}

// The floating-point types count as signed.
bool isSigned(NDDataType_t type) {
    return type == NDInt8 || type == NDInt16 || type == NDInt32 || type == NDInt64 || isFloat(type);
}

// Covers the integer types up to NDUInt32 only. Values::High must therefore not be used with a
// 64-bit or floating-point input.
double maximum(NDDataType_t type) {
    static const double limits[] = {127, 255, 32767, 65535, 2147483647.0, 4294967295.0};
    return limits[type];
}

// The value must fit the array's type, as converting a double out of range to an integer is
// undefined in C++. The values of inputValue do: the pattern stays within -50 to 100, which even
// an Int8 holds.
void setElement(NDArray* pArray, size_t i, double value) {
    void* p = pArray->pData;
    switch (pArray->dataType) {
        case NDInt8:
            static_cast<epicsInt8*>(p)[i] = static_cast<epicsInt8>(value);
            break;
        case NDUInt8:
            static_cast<epicsUInt8*>(p)[i] = static_cast<epicsUInt8>(value);
            break;
        case NDInt16:
            static_cast<epicsInt16*>(p)[i] = static_cast<epicsInt16>(value);
            break;
        case NDUInt16:
            static_cast<epicsUInt16*>(p)[i] = static_cast<epicsUInt16>(value);
            break;
        case NDInt32:
            static_cast<epicsInt32*>(p)[i] = static_cast<epicsInt32>(value);
            break;
        case NDUInt32:
            static_cast<epicsUInt32*>(p)[i] = static_cast<epicsUInt32>(value);
            break;
        case NDInt64:
            static_cast<epicsInt64*>(p)[i] = static_cast<epicsInt64>(value);
            break;
        case NDUInt64:
            static_cast<epicsUInt64*>(p)[i] = static_cast<epicsUInt64>(value);
            break;
        case NDFloat32:
            static_cast<epicsFloat32*>(p)[i] = static_cast<epicsFloat32>(value);
            break;
        case NDFloat64:
            static_cast<epicsFloat64*>(p)[i] = static_cast<epicsFloat64>(value);
            break;
    }
}

/* Input values: High fills an integer type near its top so that binned sums wrap. */
enum class Values { Pattern, High };

/* Values whose conversion is defined in C for the pair of types: negative ones only where the
   output can hold them or the input is an integer, fractions only in floating-point inputs. */
double inputValue(size_t i, NDDataType_t typeIn, NDDataType_t typeOut, Values values) {
    // 37 and 101 have no common factor, so any 101 elements in a row get 101 different values from
    // 0 to 100: 11, 48, 85, 21 and so on. An element taken from a wrong place nearby therefore
    // shows.
    const double step = static_cast<double>((i * 37 + 11) % 101);
    if (values == Values::High) {
        // For UInt8 this gives 155 to 255, so the sum of any two elements already wraps.
        return maximum(typeIn) - step;
    }
    // A negative floating-point value converted to an unsigned integer is undefined, while a
    // negative integer wraps in a defined way. So an Int16 input goes below zero for every output,
    // a Float32 input only for signed ones.
    const bool negativeDefined = isSigned(typeIn) && (!isFloat(typeIn) || isSigned(typeOut));
    // With a step of 11, a Float32 input to Int16 gets 11 * 0.75 + 0.1 - 50 = -41.65, an Int16
    // input 11 - 50 = -39.
    return (isFloat(typeIn) ? step * 0.75 + 0.1 : step) - (negativeDefined ? 50 : 0);
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct Case {
    std::string name;
    NDDataType_t typeIn;
    NDDataType_t typeOut;
    std::vector<NDDimension_t> input; /* size, offset, binning, reverse */
    std::vector<NDDimension_t> request;
    Values values;
    /* false where the framework reads out of bounds or divides by zero: ours alone is asked. */
    bool frameworkDefined;
    // The conversion must return ND_ERROR and set the output pointer to null.
    bool fails;
    bool limitedPool; /* from a pool of 4096 bytes */
};

// Without this GoogleTest would print the bytes of the struct for each case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Both sizes are odd, so a binning of 2 leaves a remainder in each dimension.
const std::vector<NDDimension_t> kFrame = {{7, 0, 1, 0}, {5, 0, 1, 0}};

struct Geometry {
    const char* name;
    std::vector<NDDimension_t> input;
    // Sizes count input elements before binning: {7, 0, 2, 0} asks for 7 / 2 = 3 outputs and drops
    // the last element.
    std::vector<NDDimension_t> request;
};

// cases() picks rows 0, 9 and 10 by their index, so a new row belongs at the end.
// SizeBeyondInputBinnedInside is valid although 8 exceeds 7: only whole bins are read, 8 / 3 = 2
// of them, which end at element 6. The Compounded rows start from an input that already carries an
// offset, a binning or a reversal.
const Geometry kGeometries[] = {
    {"Whole", kFrame, {{7, 0, 1, 0}, {5, 0, 1, 0}}},
    {"Offset", kFrame, {{5, 1, 1, 0}, {3, 2, 1, 0}}},
    {"BinWithRemainder", kFrame, {{7, 0, 2, 0}, {5, 0, 2, 0}}},
    {"Bin3x2", kFrame, {{7, 0, 3, 0}, {5, 0, 2, 0}}},
    {"ReverseX", kFrame, {{7, 0, 1, 1}, {5, 0, 1, 0}}},
    {"ReverseY", kFrame, {{7, 0, 1, 0}, {5, 0, 1, 1}}},
    {"ReverseXYEvenWidth", kFrame, {{6, 1, 1, 1}, {4, 1, 1, 1}}},
    {"ReverseXBinY", kFrame, {{7, 0, 1, 1}, {5, 0, 2, 0}}},
    {"Bin2ReverseX", kFrame, {{7, 0, 2, 1}, {5, 0, 1, 0}}},
    {"Bin2x2ReverseXY", kFrame, {{6, 1, 2, 1}, {4, 0, 2, 1}}},
    {"Bin3x2ReverseXYOffset", kFrame, {{6, 1, 3, 1}, {4, 1, 2, 1}}},
    {"FarEdgeBinnedReversed", kFrame, {{3, 4, 2, 1}, {2, 3, 2, 1}}},
    {"SizeBeyondInputBinnedInside", kFrame, {{8, 0, 3, 0}, {6, 0, 4, 0}}},
    {"WholeSum", kFrame, {{7, 0, 7, 0}, {5, 0, 5, 0}}},
    {"OneDim", {{11, 0, 1, 0}}, {{8, 2, 3, 1}}},
    {"ThreeDim",
     {{4, 0, 1, 0}, {3, 0, 1, 0}, {5, 0, 1, 0}},
     {{4, 0, 2, 0}, {2, 1, 1, 1}, {4, 1, 2, 1}}},
    {"CompoundedRegion", {{7, 3, 2, 1}, {5, 10, 1, 0}}, {{6, 1, 2, 1}, {5, 0, 1, 1}}},
    {"CompoundedWhole", {{7, 3, 2, 1}, {5, 10, 3, 0}}, {{7, 0, 1, 0}, {5, 0, 1, 0}}},
};

// A case that both converters must complete with equal results, from the pool without a limit.
Case regular(const std::string& name, NDDataType_t in, NDDataType_t out, const Geometry& g,
             Values values = Values::Pattern) {
    return {name, in, out, g.input, g.request, values, true, false, false};
}

std::vector<Case> cases() {
    const Geometry& whole = kGeometries[0];
    const Geometry& bin2x2 = kGeometries[9];
    const Geometry& bin3x2 = kGeometries[10];
    std::vector<Case> all;
    /* Every pair of types, through the framework's whole-array and region paths. */
    for (NDDataType_t in : kTypes) {
        for (NDDataType_t out : kTypes) {
            const std::string pair = std::string(typeName(in)) + "To" + typeName(out) + "_";
            all.push_back(regular(pair + whole.name, in, out, whole));
            all.push_back(regular(pair + bin2x2.name, in, out, bin2x2));
        }
    }
    /* Every other geometry for the pairs the driver uses, and for one whose sums round. */
    const NDDataType_t pairs[][2] = {
        {NDUInt16, NDUInt16}, {NDUInt16, NDFloat32}, {NDUInt16, NDUInt8}, {NDFloat64, NDFloat32}};
    for (const auto& pair : pairs) {
        for (const Geometry& g : kGeometries) {
            // These two were added for every pair of types above. Adding them again would repeat
            // their names, which GoogleTest refuses. Comparing addresses works because both
            // references point into kGeometries.
            if (&g != &whole && &g != &bin2x2) {
                all.push_back(regular(
                    std::string(typeName(pair[0])) + "To" + typeName(pair[1]) + "_" + g.name,
                    pair[0], pair[1], g));
            }
        }
    }
    // Each bin sums 3 x 2 = 6 elements. Even for Int8, whose values start at 127 - 100 = 27, that
    // is at least 162 and past the type's maximum of 127.
    for (NDDataType_t type : {NDUInt8, NDInt8, NDUInt16, NDInt16, NDUInt32}) {
        all.push_back(
            regular(std::string(typeName(type)) + "SumsWrap", type, type, bin3x2, Values::High));
    }
    all.push_back(regular("UInt16ToUInt8SumsWrap", NDUInt16, NDUInt8, bin2x2, Values::High));
    /* Rows long enough for the vector loops, with a remainder after them. */
    const Geometry wide[] = {
        {"WideBin2x2", {{37, 0, 1, 0}, {6, 0, 1, 0}}, {{36, 1, 2, 0}, {6, 0, 2, 0}}},
        {"WideBin2x2ReverseXY", {{37, 0, 1, 0}, {6, 0, 1, 0}}, {{36, 1, 2, 1}, {6, 0, 2, 1}}},
        {"WideReverseXY", {{37, 0, 1, 0}, {3, 0, 1, 0}}, {{35, 1, 1, 1}, {3, 0, 1, 1}}},
    };
    // 36 columns binned by 2 give 18 outputs a row, and the reversed request 35; neither is a
    // multiple of 4, 8 or 16. The requests start at column 1, so the rows are not read from the
    // start of the data.
    for (NDDataType_t in : {NDUInt16, NDInt16}) {
        for (NDDataType_t out : kTypes) {
            for (const Geometry& g : wide) {
                const std::string name =
                    std::string(typeName(in)) + "To" + typeName(out) + "_" + g.name;
                all.push_back(regular(name, in, out, g));
                all.push_back(regular(name + "High", in, out, g, Values::High));
            }
        }
    }
    /* An output large enough to bypass the cache. */
    const Geometry large = {
        "LargeOutput", {{2048, 0, 1, 0}, {2056, 0, 1, 0}}, {{2047, 1, 1, 0}, {2056, 0, 1, 0}}};
    // 2047 x 2056 outputs of 4 bytes are 16834528 bytes, a little over 16 MiB. Leaving out the
    // first column makes it a region rather than the whole array.
    all.push_back(regular("UInt16ToFloat32_LargeOutput", NDUInt16, NDFloat32, large));

    const std::vector<NDDimension_t> frame = kFrame;
    // Adds a case that must fail. frameworkDefined tells whether the framework is run on it as
    // well and has to fail too.
    const auto failing = [&](const char* name, std::vector<NDDimension_t> request,
                             bool frameworkDefined) {
        all.push_back({name, NDUInt16, NDUInt16, frame, request, Values::Pattern, frameworkDefined,
                       true, false});
    };
    // 1 / 2 = 0 outputs: an empty array is refused, not returned.
    failing("ZeroOutputSize", {{1, 0, 2, 0}, {5, 0, 1, 0}}, true);
    failing("NegativeBinning", {{7, 0, -2, 0}, {5, 0, 1, 0}}, true);
    // The input's 900 bytes fit the limited pool, but the output needs 30 x 30 x 8 = 7200 bytes,
    // more than 4096, so it is the allocation that fails.
    all.push_back({"PoolLimit",
                   NDUInt8,
                   NDFloat64,
                   {{30, 0, 1, 0}, {30, 0, 1, 0}},
                   {{30, 0, 1, 0}, {30, 0, 1, 0}},
                   Values::Pattern,
                   true,
                   true,
                   true});
    failing("BinningZero", {{7, 0, 0, 0}, {5, 0, 1, 0}}, false);
    // Columns 2 to 7 are asked for, but the last one is 6.
    failing("RegionBeyondX", {{6, 2, 1, 0}, {5, 0, 1, 0}}, false);
    // Two bins of 2 rows from row 2 on would read row 5, one past the end.
    failing("BinnedRegionBeyondY", {{7, 0, 1, 0}, {4, 2, 2, 0}}, false);
    failing("OffsetBeyondY", {{7, 0, 1, 0}, {1, 5, 1, 0}}, false);
    // The largest size_t plus the size of 1 wraps to 0, so a check that merely adds offset and
    // size would let this region through.
    failing("HugeOffset", {{1, static_cast<size_t>(-1), 1, 0}, {5, 0, 1, 0}}, false);
    return all;
}

struct Result {
    int status;
    NDArray* pOut;
};

/* What a conversion must carry in every dimension: the output size and the compounded
   bookkeeping of input and request. */
NDDimension_t compounded(const NDDimension_t& in, const NDDimension_t& wanted) {
    // For the first dimension of CompoundedRegion, {7, 3, 2, 1} with the request {6, 1, 2, 1}
    // gives size 6 / 2 = 3, offset 3 + 1 = 4, binning 2 * 2 = 4 and reverse 0, as two reversals
    // cancel out.
    return {wanted.size / static_cast<size_t>(wanted.binning), in.offset + wanted.offset,
            in.binning * wanted.binning, in.reverse ? !wanted.reverse : wanted.reverse};
}

// Builds the input of a case once per test and converts it with the framework or with
// tvx::ArrayConverter, both through the same pool.
class ArrayConverterTable : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        pool = c.limitedPool ? testPool("converterTestLimited", 4096) : testPool("converterTest");
        std::vector<size_t> sizes;
        for (const NDDimension_t& dim : c.input) {
            sizes.push_back(dim.size);
        }
        pIn = pool->alloc(static_cast<int>(sizes.size()), sizes.data(), c.typeIn, 0, NULL);
        ASSERT_NE(pIn, nullptr);
        NDArrayInfo_t info;
        pIn->getInfo(&info);
        for (size_t i = 0; i < info.nElements; i++) {
            setElement(pIn, i, inputValue(i, c.typeIn, c.typeOut, c.values));
        }
        // Replaces the plain dimensions of the fresh array. The sizes are the same, so the data
        // still fit; only offset, binning and reversal change, as if the array had been cut from a
        // larger one.
        memcpy(pIn->dims, c.input.data(), c.input.size() * sizeof(NDDimension_t));
        // Unusual values, here and in the time stamps, so that a field the conversion does not
        // carry over is noticed.
        pIn->uniqueId = 4711;
        pIn->timeStamp = 1234.5;
        pIn->epicsTS.secPastEpoch = 1000000;
        pIn->epicsTS.nsec = 999;
        epicsInt32 exposures = 7;
        epicsFloat64 gain = 2.5;
        pIn->pAttributeList->add("Exposures", "", NDAttrInt32, &exposures);
        pIn->pAttributeList->add("Gain", "", NDAttrFloat64, &gain);
        pIn->pAttributeList->add("Note", "", NDAttrString, const_cast<char*>("dark"));
        /* Left as it is also where the colour dimension is binned or cut away. */
        epicsInt32 colorMode = NDColorModeRGB1;
        pIn->pAttributeList->add("ColorMode", "", NDAttrInt32, &colorMode);
    }
    void TearDown() override {
        // Still null if SetUp ended early at its assertion.
        if (pIn != NULL) {
            pIn->release();
        }
    }

    /* The next output array gets a block of the pool that holds no earlier result. */
    void poisonNextOutput() {
        std::vector<size_t> sizes;
        for (const NDDimension_t& dim : GetParam().request) {
            sizes.push_back(dim.size / static_cast<size_t>(dim.binning));
        }
        // Drops the released arrays, so that the poisoned one is the one the pool hands out next.
        pool->emptyFreeList();
        NDArray* pPoison =
            pool->alloc(static_cast<int>(sizes.size()), sizes.data(), GetParam().typeOut, 0, NULL);
        ASSERT_NE(pPoison, nullptr);
        // An element the conversion fails to write keeps this pattern, instead of a right value
        // left there by the conversion before.
        memset(pPoison->pData, 0xA5, pPoison->dataSize);
        pPoison->release();
    }

    Result convertWith(const tvx::ArrayConverter* pOurs) {
        // Failing cases are left out: one has a binning of 0, by which poisonNextOutput would
        // divide.
        if (!GetParam().fails) {
            poisonNextOutput();
        }
        // The converters get a copy, so the comparison below can show that they did not alter it.
        std::vector<NDDimension_t> request = GetParam().request;
        Result r = {ND_SUCCESS, pIn}; /* *ppOut must be written also when the call fails */
        if (pOurs == NULL) {
            r.status = pool->convert(pIn, &r.pOut, GetParam().typeOut, request.data());
        } else {
            r.status = pOurs->convert(pIn, &r.pOut, GetParam().typeOut, request.data());
        }
        EXPECT_EQ(request, GetParam().request) << "the request must be left as it is";
        return r;
    }

    NDArrayPool* pool = NULL;
    NDArray* pIn = NULL;
};

// For a copy of the whole input in its own type only the sizes are compared with the framework's
// dimensions; the caller holds ours to compounded() in every case. All else must be equal, the
// data byte by byte, so floating-point results may not differ even in their last bit.
void expectSameArrays(NDArray* ours, NDArray* theirs, bool plainCopy) {
    EXPECT_EQ(ours->dataType, theirs->dataType);
    ASSERT_EQ(ours->ndims, theirs->ndims);
    for (int i = 0; i < ours->ndims; i++) {
        if (plainCopy) {
            EXPECT_EQ(ours->dims[i].size, theirs->dims[i].size) << "dimension " << i;
        } else {
            EXPECT_EQ(ours->dims[i], theirs->dims[i]) << "dimension " << i;
        }
    }
    NDArrayInfo_t info;
    ASSERT_EQ(ours->getInfo(&info), ND_SUCCESS);
    // The data comparison reads this many bytes, so the array must really have them.
    ASSERT_GE(ours->dataSize, info.totalBytes);
    EXPECT_EQ(memcmp(ours->pData, theirs->pData, info.totalBytes), 0) << "data differ";
    EXPECT_EQ(ours->uniqueId, theirs->uniqueId);
    EXPECT_EQ(ours->timeStamp, theirs->timeStamp);
    EXPECT_EQ(ours->epicsTS.secPastEpoch, theirs->epicsTS.secPastEpoch);
    EXPECT_EQ(ours->epicsTS.nsec, theirs->epicsTS.nsec);
    EXPECT_EQ(describeAttributes(ours), describeAttributes(theirs));
    EXPECT_EQ(ours->pNDArrayPool, theirs->pNDArrayPool);
    // The caller is the only owner, so its one release gives the array back to the pool.
    EXPECT_EQ(ours->getReferenceCount(), 1);
}

TEST_P(ArrayConverterTable, MatchesTheFramework) {
    const Case& c = GetParam();
    ASSERT_NE(pIn, nullptr);
    // Arrays in use before any conversion; a failed one must bring the count back to this.
    const int buffers = pool->getNumBuffers() - pool->getNumFree();
    // Where the framework's behaviour is undefined it is not run. A failure is filled in instead,
    // so the checks for failing cases hold for both.
    const Result theirs = c.frameworkDefined ? convertWith(NULL) : Result{ND_ERROR, NULL};
    if (c.fails) {
        EXPECT_EQ(theirs.status, ND_ERROR);
        EXPECT_EQ(theirs.pOut, nullptr);
    } else {
        ASSERT_EQ(theirs.status, ND_SUCCESS);
    }
    bool plainCopy = c.typeIn == c.typeOut;
    for (size_t i = 0; i < c.request.size(); i++) {
        // True only if each dimension is asked for whole, without offset, binning or reversal.
        plainCopy = plainCopy && c.request[i] == NDDimension_t{c.input[i].size, 0, 1, 0};
    }
    using Loops = tvx::ArrayConverter::Loops;
    // Each kind of loop is held to the same framework result, so both also agree with one another.
    for (Loops loops : {Loops::Fastest, Loops::Portable}) {
        SCOPED_TRACE(loops == Loops::Fastest ? "fastest loops" : "portable loops");
        const tvx::ArrayConverter converter(pool, loops);
        const Result ours = convertWith(&converter);
        if (c.fails) {
            EXPECT_EQ(ours.status, ND_ERROR);
            EXPECT_EQ(ours.pOut, nullptr);
            EXPECT_EQ(pool->getNumBuffers() - pool->getNumFree(), buffers);
            continue;
        }
        ASSERT_EQ(ours.status, ND_SUCCESS);
        ASSERT_NE(ours.pOut, nullptr);
        for (size_t i = 0; i < c.request.size(); i++) {
            EXPECT_EQ(ours.pOut->dims[i], compounded(c.input[i], c.request[i]))
                << "dimension " << i;
        }
        expectSameArrays(ours.pOut, theirs.pOut, plainCopy);
        EXPECT_EQ(describeAttributes(ours.pOut), describeAttributes(pIn));
        // Released before the next round, while the framework's array is kept, as both rounds
        // compare with it.
        ours.pOut->release();
    }
    if (theirs.pOut != NULL) {
        theirs.pOut->release();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrayConverterTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

// A released array goes back to the pool with its attributes, and the conversion that gets it next
// adds the input's to them. "Old" thus outlives its removal from the input. The framework does
// this, and the converter must end with the same list in the same order.
TEST(ArrayConverter, RecycledArrayKeepsAttributesTheInputLacks) {
    std::vector<std::string> described[2];
    for (bool framework : {false, true}) {
        // Each side has its own pool, so neither can be handed an array the other has used.
        NDArrayPool* pool = testPool(framework ? "converterTestTheirs" : "converterTestOurs");
        size_t sizes[2] = {4, 3};
        NDArray* pIn = pool->alloc(2, sizes, NDUInt16, 0, NULL);
        ASSERT_NE(pIn, nullptr);
        memset(pIn->pData, 0, pIn->dataSize);
        // Binned by 2 in one dimension, so the conversion is more than a copy of the whole input.
        NDDimension_t region[2] = {{4, 0, 2, 0}, {3, 0, 1, 0}};
        const auto convert = [&](NDArray** ppOut) {
            return framework ? pool->convert(pIn, ppOut, NDUInt16, region)
                             : tvx::ArrayConverter(pool).convert(pIn, ppOut, NDUInt16, region);
        };
        epicsInt32 old = 1;
        epicsFloat64 gain = 2.5;
        pIn->pAttributeList->add("Old", "", NDAttrInt32, &old);
        pIn->pAttributeList->add("Gain", "", NDAttrFloat64, &gain);
        NDArray* pFirst = NULL;
        ASSERT_EQ(convert(&pFirst), ND_SUCCESS);
        pFirst->release();
        pIn->pAttributeList->remove("Old");
        gain = 4;
        // Adding under a name already in the list gives that attribute the new value and keeps its
        // place.
        pIn->pAttributeList->add("Gain", "", NDAttrFloat64, &gain);
        pIn->pAttributeList->add("Note", "", NDAttrString, const_cast<char*>("dark"));
        NDArray* pSecond = NULL;
        ASSERT_EQ(convert(&pSecond), ND_SUCCESS);
        // The rest of the test means something only if the second conversion was given the first
        // one's array.
        EXPECT_EQ(pSecond, pFirst) << "the output array is recycled";
        described[framework] = describeAttributes(pSecond);
        pSecond->release();
        pIn->release();
    }
    EXPECT_EQ(described[0], described[1]);
    EXPECT_EQ(described[0],
              (std::vector<std::string>{"Old 4 1.000000", "Gain 9 4.000000", "Note 10 dark"}));
}

TEST(ArrayConverter, MissingArgumentsFail) {
    NDArrayPool* pool = testPool("converterTest");
    const tvx::ArrayConverter converter(pool);
    size_t sizes[2] = {4, 3};
    NDArray* pIn = pool->alloc(2, sizes, NDUInt16, 0, NULL);
    ASSERT_NE(pIn, nullptr);
    memset(pIn->pData, 0, pIn->dataSize);
    const NDDimension_t whole[2] = {{4, 0, 1, 0}, {3, 0, 1, 0}};
    // Starts as a valid pointer, so a null afterwards shows that the failing call wrote it.
    NDArray* pOut = pIn;
    EXPECT_EQ(converter.convert(NULL, &pOut, NDUInt16, whole), ND_ERROR);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(converter.convert(pIn, NULL, NDUInt16, whole), ND_ERROR);
    EXPECT_EQ(converter.convert(pIn, &pOut, NDUInt16, NULL), ND_ERROR);
    // The types run from 0 to 9, so 10 is the first number past them.
    EXPECT_EQ(converter.convert(pIn, &pOut, static_cast<NDDataType_t>(10), whole), ND_ERROR);

    struct Broken {
        const char* name;
        int ndims;
        bool dropData;
        size_t dataSize;
    };
    // The framework allows at most 10 dimensions, so 11 is one too many. A UInt16 array of 4 x 3
    // needs 24 bytes, so 23 is one too few.
    const Broken broken[] = {{"ndims 0", 0, false, pIn->dataSize},
                             {"ndims 11", 11, false, pIn->dataSize},
                             {"no data", 2, true, pIn->dataSize},
                             {"data smaller than its dimensions", 2, false, 23}};
    // The true values are kept and put back before the release; otherwise the pool would take back
    // an array that has lost its data or its size.
    void* pData = pIn->pData;
    const size_t dataSize = pIn->dataSize;
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        pIn->ndims = b.ndims;
        pIn->pData = b.dropData ? NULL : pData;
        pIn->dataSize = b.dataSize;
        pOut = pIn;
        EXPECT_EQ(converter.convert(pIn, &pOut, NDUInt16, whole), ND_ERROR);
        EXPECT_EQ(pOut, nullptr);
    }
    pIn->ndims = 2;
    pIn->pData = pData;
    pIn->dataSize = dataSize;
    pIn->release();
}

}  // namespace
