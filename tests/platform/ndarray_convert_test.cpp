/*
 * Checks NDArrayPool::convert in two ways. The parameterised test fills a small array of one type,
 * converts it with one region and compares the pixels with referenceConvert, a slow and direct
 * computation of the same binning, reversal and casts. The ConvertTest cases pin down single rules
 * with numbers worked out by hand: wrapping, casts, dimension bookkeeping, failures, buffer reuse
 * and a large frame. Type enums known only at run time reach the templated code through withType.
 * A successful convert hands over an array with one reference, which the test gives back with
 * release().
 */
#include <gtest/gtest.h>

#include <string.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "NDArray.h"
#include "epicsTypes.h"
#include "errlog.h"

namespace {

// Carries a type as an empty value, so that a generic lambda can receive it as an argument and
// recover the type through decltype.
template <class T>
struct TypeTag {
    typedef T type;
};

// Turns a run-time type enum into a compile-time type by calling f with the matching TypeTag. The
// body of f is instantiated for all ten types, so it must compile for each of them. Nesting two
// calls covers every input and output pair. The return type has to stay void because FAIL()
// expands to a plain return.
template <class F>
void withType(NDDataType_t type, F f) {
    switch (type) {
        case NDInt8:
            return f(TypeTag<epicsInt8>());
        case NDUInt8:
            return f(TypeTag<epicsUInt8>());
        case NDInt16:
            return f(TypeTag<epicsInt16>());
        case NDUInt16:
            return f(TypeTag<epicsUInt16>());
        case NDInt32:
            return f(TypeTag<epicsInt32>());
        case NDUInt32:
            return f(TypeTag<epicsUInt32>());
        case NDInt64:
            return f(TypeTag<epicsInt64>());
        case NDUInt64:
            return f(TypeTag<epicsUInt64>());
        case NDFloat32:
            return f(TypeTag<epicsFloat32>());
        case NDFloat64:
            return f(TypeTag<epicsFloat64>());
    }
    // Reached only by a value outside the enum, as each case above returns. The failure ends this
    // function but not its caller.
    FAIL() << "no such type " << type;
}

// Indexes by the enum value, so the names must stay in enum order and the type must be one of the
// ten; there is no range check.
const char* typeName(NDDataType_t type) {
    static const char* const names[] = {"Int8",   "UInt8", "Int16",  "UInt16",  "Int32",
                                        "UInt32", "Int64", "UInt64", "Float32", "Float64"};
    return names[type];
}

/* Output pixel by output pixel: the sum, in the output type, of the input pixels it covers, each
   cast to the output type. Reversal mirrors the binned result. */
template <class In, class Out>
std::vector<Out> referenceConvert(const In* in, const std::vector<size_t>& inSizes,
                                  const std::vector<NDDimension_t>& region) {
    const size_t ndims = inSizes.size();
    std::vector<size_t> outSizes(ndims);
    size_t outCount = 1;
    size_t binCount = 1;
    for (size_t d = 0; d < ndims; d++) {
        // Integer division drops an incomplete last bin: size 7 with binning 2 gives 3 output
        // pixels, and the seventh input pixel is not used.
        outSizes[d] = region[d].size / region[d].binning;
        outCount *= outSizes[d];
        binCount *= region[d].binning;
    }
    std::vector<Out> out(outCount);
    for (size_t o = 0; o < outCount; o++) {
        std::vector<size_t> outIndex(ndims);
        // Splits the flat output index into one index per dimension, dimension 0 running fastest.
        // With output sizes {3, 2}, o = 4 gives 4 % 3 = 1 and then 4 / 3 = 1, so the index is {1,
        // 1}.
        for (size_t d = 0, rest = o; d < ndims; d++) {
            outIndex[d] = rest % outSizes[d];
            rest /= outSizes[d];
        }
        // Integer outputs are summed in unsigned 64 bits, where overflow is defined as wrapping.
        // Keeping just the low bits at the end gives the same result as wrapping in the output
        // type after every addition.
        epicsUInt64 integerSum = 0;
        Out floatSum = 0;
        for (size_t b = 0; b < binCount; b++) {
            size_t inIndex = 0;
            size_t stride = 1;
            for (size_t d = 0, rest = b; d < ndims; d++) {
                const size_t k = rest % region[d].binning;
                rest /= region[d].binning;
                // Reversal picks the mirrored bin, but the pixels inside a bin are the same ones
                // as without it. With size 7, binning 2 and reverse, output 0 takes source bin 2,
                // which is input columns 4 and 5. Mirroring the input first would have taken
                // columns 6 and 5 instead.
                const size_t source =
                    region[d].reverse ? outSizes[d] - 1 - outIndex[d] : outIndex[d];
                // The offset counts input pixels and is not scaled by the binning. The stride
                // grows by the full input size, not the region size, because rows outside the
                // region still lie in memory.
                inIndex += (region[d].offset + source * region[d].binning + k) * stride;
                stride *= inSizes[d];
            }
            const Out value = static_cast<Out>(in[inIndex]);
            if constexpr (std::is_integral<Out>::value) {
                // Going through the unsigned type of the same width avoids sign extension: an
                // epicsInt8 of -1 adds 255. The low 8 bits come out the same either way.
                integerSum += static_cast<typename std::make_unsigned<Out>::type>(value);
            } else {
                floatSum += value;
            }
        }
        if constexpr (std::is_integral<Out>::value) {
            out[o] = static_cast<Out>(integerSum);
        } else {
            out[o] = floatSum;
        }
    }
    return out;
}

// One input shape with the region requested from it. Both vectors need one entry per dimension,
// since referenceConvert walks them with the same index.
struct Geometry {
    const char* name;
    std::vector<size_t> inSizes;
    std::vector<NDDimension_t> region; /* size, offset, binning, reverse */
};

// The list is built on the first call and shared afterwards; test cases refer to its entries by
// position. Each region must fit its input, as in farEdge, where 4 + 3 = 7 ends exactly at the
// last column. Inserting an entry changes which geometry the type pairs in convertCases get.
const std::vector<Geometry>& geometries() {
    static const std::vector<Geometry> all = {
        {"whole", {7, 5}, {{7, 0, 1, 0}, {5, 0, 1, 0}}},
        {"offsetRegion", {7, 5}, {{5, 1, 1, 0}, {3, 2, 1, 0}}},
        {"binWithRemainder", {7, 5}, {{7, 0, 2, 0}, {5, 0, 2, 0}}},
        {"reverseX", {7, 5}, {{7, 0, 1, 1}, {5, 0, 1, 0}}},
        {"reverseY", {7, 5}, {{7, 0, 1, 0}, {5, 0, 1, 1}}},
        {"reverseEvenWidth", {7, 5}, {{6, 1, 1, 1}, {5, 0, 1, 0}}},
        {"reverseXBinY", {7, 5}, {{7, 0, 1, 1}, {5, 0, 2, 0}}},
        {"bin2ReverseX", {7, 5}, {{7, 0, 2, 1}, {5, 0, 1, 0}}},
        {"bin2x2ReverseXY", {7, 5}, {{6, 1, 2, 1}, {4, 0, 2, 1}}},
        {"bin3x2ReverseXYOffset", {7, 5}, {{6, 1, 3, 1}, {4, 1, 2, 1}}},
        {"farEdge", {7, 5}, {{3, 4, 1, 0}, {2, 3, 1, 0}}},
        {"farEdgeBinnedReversed", {7, 5}, {{3, 4, 2, 1}, {2, 3, 2, 1}}},
        {"wholeSum", {7, 5}, {{7, 0, 7, 0}, {5, 0, 5, 0}}},
        {"oneDim", {11}, {{8, 2, 3, 1}}},
        {"threeDim", {4, 3, 5}, {{4, 0, 2, 0}, {2, 1, 1, 1}, {4, 1, 2, 1}}},
        {"threeDimWhole", {4, 3, 5}, {{4, 0, 1, 0}, {3, 0, 1, 0}, {5, 0, 1, 0}}},
    };
    return all;
}

struct ConvertCase {
    NDDataType_t typeIn;
    NDDataType_t typeOut;
    // Position in geometries(), so it must be below the size of that list.
    size_t geometry;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// of a failing case instead of its raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.typeIn << "->" << c.typeOut << " geometry " << c.geometry;
}

// Builds 196 cases: each of the 100 type pairs with one geometry, then six chosen pairs with all
// 16 geometries. The full product would be 1600 cases.
std::vector<ConvertCase> convertCases() {
    std::vector<ConvertCase> cases;
    const size_t count = geometries().size();
    for (int in = NDInt8; in <= NDFloat64; in++) {
        for (int out = NDInt8; out <= NDFloat64; out++) {
            // Spreads the geometries over the type pairs. UInt16 to Float32 is 3 * 10 + 8 = 38,
            // and 38 % 16 = 6 selects reverseXBinY.
            cases.push_back({static_cast<NDDataType_t>(in), static_cast<NDDataType_t>(out),
                             static_cast<size_t>(in * 10 + out) % count});
        }
    }
    // The geometry 0 here is a placeholder that the loop below overwrites.
    const ConvertCase everyGeometry[] = {{NDUInt16, NDUInt16, 0}, {NDUInt16, NDFloat32, 0},
                                         {NDUInt16, NDUInt8, 0},  {NDInt32, NDFloat64, 0},
                                         {NDFloat64, NDInt16, 0}, {NDInt8, NDUInt64, 0}};
    for (ConvertCase c : everyGeometry) {
        for (c.geometry = 0; c.geometry < count; c.geometry++) {
            cases.push_back(c);
        }
    }
    return cases;
}

class ConvertAgainstReference : public ::testing::TestWithParam<ConvertCase> {
  protected:
    // GoogleTest builds a new fixture for each case, so no case sees buffers left by another. With
    // both arguments 0 the allocations here run into no limit.
    NDArrayPool pool{0, 0};
};

TEST_P(ConvertAgainstReference, MatchesReference) {
    const ConvertCase& c = GetParam();
    const Geometry& g = geometries()[c.geometry];
    // Copies, so that nothing done through the pointers handed to the pool can alter the shared
    // geometry table.
    std::vector<size_t> sizes = g.inSizes;
    std::vector<NDDimension_t> region = g.region;
    NDArray* pIn = pool.alloc(static_cast<int>(sizes.size()), sizes.data(), c.typeIn, 0, NULL);
    ASSERT_NE(pIn, nullptr);
    NDArrayInfo_t info;
    ASSERT_EQ(pIn->getInfo(&info), ND_SUCCESS);

    // A failing ASSERT inside these lambdas returns from the lambda alone; the code after the
    // withType call still runs.
    withType(c.typeIn, [&](auto inTag) {
        typedef typename decltype(inTag)::type In;
        In* in = static_cast<In*>(pIn->pData);
        for (size_t i = 0; i < info.nElements; i++) {
            // The values lie between 0 and 100, so they fit every type, epicsInt8 included, and
            // only binned sums can wrap. 37 and 101 share no factor, so the at most 60 elements
            // all differ and a misplaced pixel shows. For i = 3, 122 % 101 = 21.
            in[i] = static_cast<In>((i * 37 + 11) % 101);
        }
        NDArray* pOut = NULL;
        ASSERT_EQ(pool.convert(pIn, &pOut, c.typeOut, region.data()), ND_SUCCESS);
        ASSERT_NE(pOut, nullptr);
        EXPECT_EQ(pOut->dataType, c.typeOut);
        ASSERT_EQ(pOut->ndims, static_cast<int>(sizes.size()));
        withType(c.typeOut, [&](auto outTag) {
            typedef typename decltype(outTag)::type Out;
            const std::vector<Out> expected = referenceConvert<In, Out>(in, sizes, region);
            size_t outCount = 1;
            for (size_t d = 0; d < sizes.size(); d++) {
                EXPECT_EQ(pOut->dims[d].size, region[d].size / region[d].binning) << d;
                outCount *= pOut->dims[d].size;
            }
            // outCount comes from the dimensions convert reported. It has to agree with the
            // reference before it is used as the length for reading the output buffer.
            ASSERT_EQ(outCount, expected.size());
            const Out* out = static_cast<const Out*>(pOut->pData);
            // Exact comparison works for the floating-point outputs too, because the sums are
            // small whole numbers that both types hold exactly.
            EXPECT_EQ(std::vector<Out>(out, out + outCount), expected);
        });
        pOut->release();
    });
    pIn->release();
}

INSTANTIATE_TEST_SUITE_P(TypePairsAndRegions, ConvertAgainstReference,
                         ::testing::ValuesIn(convertCases()),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             // Test names must be unique. Some pairs occur in both parts of
                             // convertCases with the same geometry, and the running index at the
                             // end tells them apart.
                             return std::string(typeName(info.param.typeIn)) + "To" +
                                    typeName(info.param.typeOut) + "_" +
                                    geometries()[info.param.geometry].name +
                                    std::to_string(info.index);
                         });

class ConvertTest : public ::testing::Test {
  protected:
    /* A 2-D array of the given type, filled with `values` in order. */
    template <class T>
    NDArray* makeArray(NDDataType_t type, size_t sizeX, size_t sizeY, std::vector<T> values) {
        size_t sizes[2] = {sizeX, sizeY};
        NDArray* pArray = pool.alloc(2, sizes, type, 0, NULL);
        EXPECT_NE(pArray, nullptr);
        // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned,
        // so the copy needs its own null check.
        if (pArray != NULL) {
            EXPECT_EQ(values.size(), sizeX * sizeY);
            // T must be the C type that belongs to `type`; the byte count comes from T and nothing
            // here compares the two.
            memcpy(pArray->pData, values.data(), values.size() * sizeof(T));
        }
        return pArray;
    }

    NDArrayPool pool{0, 0};
};

TEST_F(ConvertTest, BinnedSumsWrapInTheOutputType) {
    // Bins both pixels of a 2 by 1 array into a single output pixel.
    NDDimension_t pair[2] = {{2, 0, 2, 0}, {1, 0, 1, 0}};
    NDArray* pOut = NULL;

    NDArray* pWords = makeArray<epicsUInt16>(NDUInt16, 2, 1, {40000, 40000});
    ASSERT_EQ(pool.convert(pWords, &pOut, NDUInt16, pair), ND_SUCCESS);
    // 40000 + 40000 = 80000, and 80000 - 65536 = 14464. The wider outputs below hold the full sum.
    EXPECT_EQ(static_cast<epicsUInt16*>(pOut->pData)[0], 14464);
    pOut->release();
    ASSERT_EQ(pool.convert(pWords, &pOut, NDUInt32, pair), ND_SUCCESS);
    EXPECT_EQ(static_cast<epicsUInt32*>(pOut->pData)[0], 80000u);
    pOut->release();
    ASSERT_EQ(pool.convert(pWords, &pOut, NDFloat32, pair), ND_SUCCESS);
    EXPECT_EQ(static_cast<epicsFloat32*>(pOut->pData)[0], 80000.0f);
    pOut->release();
    pWords->release();

    NDArray* pBytes = makeArray<epicsInt8>(NDInt8, 2, 1, {100, 100});
    ASSERT_EQ(pool.convert(pBytes, &pOut, NDInt8, pair), ND_SUCCESS);
    // 100 + 100 = 200 does not fit a signed byte, and 200 - 256 = -56.
    EXPECT_EQ(static_cast<epicsInt8*>(pOut->pData)[0], -56);
    pOut->release();
    pBytes->release();
}

TEST_F(ConvertTest, TypeConversionIsAPlainCast) {
    NDArray* pOut = NULL;
    NDArray* pSigned = makeArray<epicsInt16>(NDInt16, 3, 1, {-5, -1, 300});
    ASSERT_EQ(pool.convert(pSigned, &pOut, NDUInt8), ND_SUCCESS);
    const epicsUInt8* bytes = static_cast<const epicsUInt8*>(pOut->pData);
    // Casting to 8 bits keeps the value modulo 256: -5 becomes 251, -1 becomes 255 and 300 becomes
    // 44, with no clipping to 0 or 255. The vector of int makes a failure print numbers instead of
    // characters.
    EXPECT_EQ(std::vector<int>(bytes, bytes + 3), (std::vector<int>{251, 255, 44}));
    pOut->release();
    pSigned->release();

    // Fractions are cut towards zero, so -3.7 gives -3 and not -4. 1e10 does not fit 32 bits and
    // would expose an intermediate 32-bit integer.
    NDArray* pDoubles = makeArray<epicsFloat64>(NDFloat64, 3, 1, {-3.7, 2.9, 1e10});
    ASSERT_EQ(pool.convert(pDoubles, &pOut, NDInt64), ND_SUCCESS);
    const epicsInt64* longs = static_cast<const epicsInt64*>(pOut->pData);
    EXPECT_EQ(std::vector<epicsInt64>(longs, longs + 3),
              (std::vector<epicsInt64>{-3, 2, 10000000000LL}));
    pOut->release();
    pDoubles->release();
}

TEST_F(ConvertTest, OutputDimensionsKeepTheBookkeeping) {
    NDArray* pIn = makeArray<epicsUInt16>(NDUInt16, 8, 6, std::vector<epicsUInt16>(48, 1));
    // The input describes itself as already offset, binned by 2 and reversed in x, so the output
    // has to combine two steps.
    pIn->dims[0] = {8, 3, 2, 1};
    pIn->dims[1] = {6, 10, 1, 0};
    pIn->uniqueId = 42;
    pIn->timeStamp = 123.5;
    // The two times do not match each other, so each has to be carried over by itself to pass.
    pIn->epicsTS = {1000, 2000};
    double gain = 2.5;
    pIn->pAttributeList->add("Gain", "", NDAttrFloat64, &gain);
    const auto carriesGain = [](NDArray* pArray) {
        double value = 0;
        NDAttribute* attribute = pArray->pAttributeList->find("Gain");
        // The null check comes first, so a missing attribute gives false instead of a crash.
        return attribute != nullptr && attribute->getValue(NDAttrFloat64, &value) == ND_SUCCESS &&
               value == 2.5;
    };

    NDDimension_t region[2] = {{6, 1, 2, 1}, {5, 1, 1, 1}};
    NDArray* pOut = NULL;
    ASSERT_EQ(pool.convert(pIn, &pOut, NDUInt16, region), ND_SUCCESS);
    EXPECT_EQ(pOut->dims[0].size, 3u);
    // The offsets simply add, without scaling by the input's binning: 3 + 1 = 4. The binnings
    // multiply, 2 * 2 = 4, and two reversals cancel to 0. In y this gives 10 + 1 = 11, 1 * 1 = 1
    // and one reversal left.
    EXPECT_EQ(pOut->dims[0].offset, 4u);
    EXPECT_EQ(pOut->dims[0].binning, 4);
    EXPECT_EQ(pOut->dims[0].reverse, 0);
    EXPECT_EQ(pOut->dims[1].size, 5u);
    EXPECT_EQ(pOut->dims[1].offset, 11u);
    EXPECT_EQ(pOut->dims[1].binning, 1);
    EXPECT_EQ(pOut->dims[1].reverse, 1);
    EXPECT_EQ(pOut->uniqueId, 42);
    EXPECT_EQ(pOut->timeStamp, 123.5);
    EXPECT_EQ(pOut->epicsTS.secPastEpoch, 1000u);
    EXPECT_EQ(pOut->epicsTS.nsec, 2000u);
    EXPECT_TRUE(carriesGain(pOut));
    // The caller holds the only reference, so a single release() returns the array to the pool.
    EXPECT_EQ(pOut->getReferenceCount(), 1);
    EXPECT_EQ(pOut->pNDArrayPool, &pool);
    pOut->release();

    /* Neither type nor dimensions change: a copy that carries the requested dimensions. */
    NDDimension_t whole[2] = {{8, 0, 1, 0}, {6, 0, 1, 0}};
    ASSERT_EQ(pool.convert(pIn, &pOut, NDUInt16, whole), ND_SUCCESS);
    // Unlike the region above, the input's offsets, binning and reversal are not merged in: the
    // result equals the request byte for byte.
    EXPECT_EQ(memcmp(pOut->dims, whole, sizeof(whole)), 0);
    EXPECT_EQ(memcmp(pOut->pData, pIn->pData, 48 * sizeof(epicsUInt16)), 0);
    EXPECT_EQ(pOut->uniqueId, 42);
    EXPECT_TRUE(carriesGain(pOut));
    pOut->release();

    /* Without dimensions the input's are kept as they are. */
    ASSERT_EQ(pool.convert(pIn, &pOut, NDFloat64), ND_SUCCESS);
    EXPECT_EQ(memcmp(pOut->dims, pIn->dims, 2 * sizeof(NDDimension_t)), 0);
    // Element 47 is the last of the 48, which shows that the conversion reached the end of the
    // array.
    EXPECT_EQ(static_cast<epicsFloat64*>(pOut->pData)[47], 1.0);
    EXPECT_TRUE(carriesGain(pOut));
    pOut->release();
    pIn->release();
}

// Listener for errlog. pPrivate must point to a vector of strings that lives for as long as the
// listener is registered.
void collectMessage(void* pPrivate, const char* message) {
    static_cast<std::vector<std::string>*>(pPrivate)->push_back(message);
}

// One request that has to be refused. The array starts as a valid 4 by 4 one, and ndims and
// dropData then spoil it.
struct BadConvert {
    const char* name;
    int ndims;               /* of the input array */
    NDDimension_t region[2]; /* requested */
    NDDataType_t typeOut;
    bool dropData;   /* input without data */
    bool nullRegion; /* no output dimensions */
};

TEST_F(ConvertTest, BadRequestsFailWithoutAnOutputArray) {
    // All regions refer to a 4 by 4 input. Size 1 with binning 2 gives 1 / 2 = 0 output pixels,
    // and offset 2 with size 3 ends at 5, past 4. In the huge offset case offset + size wraps
    // round to 0, so a bounds test that merely adds the two would accept it.
    const BadConvert cases[] = {
        {"zero output size", 2, {{1, 0, 2, 0}, {4, 0, 1, 0}}, NDUInt16, false, false},
        {"binning 0", 2, {{4, 0, 0, 0}, {4, 0, 1, 0}}, NDUInt16, false, false},
        {"negative binning", 2, {{4, 0, -2, 0}, {4, 0, 1, 0}}, NDUInt16, false, false},
        {"region beyond x", 2, {{3, 2, 1, 0}, {4, 0, 1, 0}}, NDUInt16, false, false},
        {"offset beyond y", 2, {{4, 0, 1, 0}, {1, 5, 1, 0}}, NDUInt16, false, false},
        {"size beyond y", 2, {{4, 0, 1, 0}, {5, 0, 1, 0}}, NDUInt16, false, false},
        {"huge offset",
         2,
         {{1, static_cast<size_t>(-1), 1, 0}, {4, 0, 1, 0}},
         NDUInt16,
         false,
         false},
        {"no input data", 2, {{4, 0, 1, 0}, {4, 0, 1, 0}}, NDUInt16, true, false},
        {"no region", 2, {{4, 0, 1, 0}, {4, 0, 1, 0}}, NDUInt16, false, true},
        {"bad output type",
         2,
         {{4, 0, 1, 0}, {4, 0, 1, 0}},
         static_cast<NDDataType_t>(10),
         false,
         false},
        {"ndims 0", 0, {{4, 0, 1, 0}, {4, 0, 1, 0}}, NDUInt16, false, false},
        {"ndims 11", 11, {{4, 0, 1, 0}, {4, 0, 1, 0}}, NDUInt16, false, false},
    };
    std::vector<std::string> messages;
    errlogAddListener(collectMessage, &messages);
    for (const BadConvert& c : cases) {
        SCOPED_TRACE(c.name);
        NDArray* pIn = makeArray<epicsUInt16>(NDUInt16, 4, 4, std::vector<epicsUInt16>(16, 7));
        // Kept so that the block can be put back before the release, after dropData has cleared
        // the pointer.
        void* pData = pIn->pData;
        pIn->ndims = c.ndims;
        if (c.dropData) {
            pIn->pData = NULL;
        }
        // Taken after the input exists, so a rise can only come from the refused convert.
        const int buffersBefore = pool.getNumBuffers();
        messages.clear();
        NDDimension_t region[2] = {c.region[0], c.region[1]};
        NDArray* pOut = pIn; /* must be cleared */
        EXPECT_EQ(pool.convert(pIn, &pOut, c.typeOut, c.nullRegion ? NULL : region), ND_ERROR);
        EXPECT_EQ(pOut, nullptr);
        EXPECT_EQ(pool.getNumBuffers(), buffersBefore);
        // Read directly after the call without a flush, so the test relies on the listener having
        // run before convert returns. One failure must log exactly one line.
        ASSERT_EQ(messages.size(), 1u);
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test.
        EXPECT_EQ(messages[0].rfind("NDArrayPool::convert: error: ", 0), 0u) << messages[0];
        // The array must be whole again before it goes back to the pool, because the next round
        // takes its input from there.
        pIn->ndims = 2;
        pIn->pData = pData;
        pIn->release();
    }
    NDArray* pOut = NULL;
    NDDimension_t region[2] = {{1, 0, 1, 0}, {1, 0, 1, 0}};
    // Without an input array the call has to fail both with and without a region.
    EXPECT_EQ(pool.convert(NULL, &pOut, NDUInt8, region), ND_ERROR);
    EXPECT_EQ(pool.convert(NULL, &pOut, NDUInt8), ND_ERROR);
    EXPECT_EQ(pOut, nullptr);
    NDArray* pIn = makeArray<epicsUInt16>(NDUInt16, 1, 1, {1});
    EXPECT_EQ(pool.convert(pIn, NULL, NDUInt8, region), ND_ERROR);
    pIn->dataSize = 1; /* smaller than its dimensions */
    EXPECT_EQ(pool.convert(pIn, &pOut, NDUInt8, region), ND_ERROR);
    pIn->release();
    errlogRemoveListeners(collectMessage, &messages);
}

TEST_F(ConvertTest, SteadyStreamAllocatesNothingAfterTheFirstFrame) {
    NDArray* pIn = makeArray<epicsUInt16>(NDUInt16, 64, 48, std::vector<epicsUInt16>(64 * 48, 3));
    NDDimension_t region[2] = {{60, 2, 2, 1}, {40, 4, 2, 0}};
    NDArray* pOut = NULL;
    ASSERT_EQ(pool.convert(pIn, &pOut, NDUInt8, region), ND_SUCCESS);
    // Only the address is compared later; the block belongs to the pool again after the release.
    void* pBlock = pOut->pData;
    pOut->release();
    // Baseline with the input in use and one free output block. Releasing keeps a block in the
    // pool, so later frames can take it without new memory.
    const int buffers = pool.getNumBuffers();
    const size_t memory = pool.getMemorySize();
    for (int frame = 0; frame < 20; frame++) {
        ASSERT_EQ(pool.convert(pIn, &pOut, NDUInt8, region), ND_SUCCESS);
        EXPECT_EQ(pOut->pData, pBlock);
        // Each output pixel sums a 2 by 2 bin of threes, 4 * 3 = 12.
        EXPECT_EQ(static_cast<epicsUInt8*>(pOut->pData)[0], 12);
        pOut->release();
        EXPECT_EQ(pool.getNumBuffers(), buffers);
        EXPECT_EQ(pool.getMemorySize(), memory);
    }
    pIn->release();
}

TEST_F(ConvertTest, LargeOutputMatchesTheInput) {
    const size_t width = 4100;
    const size_t height = 1024;
    std::vector<epicsUInt16> values(width * height);
    for (size_t i = 0; i < values.size(); i++) {
        // The pattern wraps at 65536 but neighbours differ by 31, and pixels one row apart differ
        // too, so a shift by a column or a row is noticed.
        values[i] = static_cast<epicsUInt16>(i * 31);
    }
    NDArray* pIn = makeArray<epicsUInt16>(NDUInt16, width, height, values);
    // Dropping the first column leaves rows of 4099 pixels, so input and output rows have
    // different lengths.
    NDDimension_t region[2] = {{width - 1, 1, 1, 0}, {height, 0, 1, 0}};
    NDArray* pOut = NULL;
    ASSERT_EQ(pool.convert(pIn, &pOut, NDFloat32, region), ND_SUCCESS);
    const epicsFloat32* out = static_cast<const epicsFloat32*>(pOut->pData);
    // Counts mismatches and checks once, since a check per pixel would mean over four million of
    // them.
    size_t wrong = 0;
    for (size_t y = 0; y < height; y++) {
        for (size_t x = 0; x + 1 < width; x++) {
            wrong +=
                out[y * (width - 1) + x] != static_cast<epicsFloat32>(values[y * width + x + 1]);
        }
    }
    EXPECT_EQ(wrong, 0u);
    pOut->release();
    pIn->release();
}

TEST(ConvertLimitTest, PoolOutOfMemoryFailsTheConvert) {
    // The second argument limits the memory to 1000 bytes. The input takes 400; a UInt16 output
    // needs 800 more and fails at 1200, while a UInt8 output brings the total to 800 and fits.
    NDArrayPool pool(0, 1000);
    size_t sizes[2] = {20, 20};
    NDArray* pIn = pool.alloc(2, sizes, NDUInt8, 0, NULL);
    ASSERT_NE(pIn, nullptr);
    memset(pIn->pData, 0, pIn->dataSize);
    // Starts out non-null to show that the failed convert clears it.
    NDArray* pOut = pIn;
    EXPECT_NE(pool.convert(pIn, &pOut, NDUInt16), ND_SUCCESS);
    EXPECT_EQ(pOut, nullptr);
    ASSERT_EQ(pool.convert(pIn, &pOut, NDUInt8), ND_SUCCESS);
    pOut->release();
    pIn->release();
}

}  // namespace
