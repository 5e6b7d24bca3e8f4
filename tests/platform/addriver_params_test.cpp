#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "addriver_test_detector.h"
#include "asynPortDriverTest.h"

namespace {

struct ParamCase {
    const char* drvInfo;
    asynParamType type;
    double initial;   /* Int32 and Float64 */
    const char* text; /* Octet; nullptr: not compared */
};

const ParamCase standardParams[] = {
    {"PORT_NAME_SELF", asynParamOctet, 0, "DET1"},
    {"ADCORE_VERSION", asynParamOctet, 0, nullptr},
    {"DRIVER_VERSION", asynParamOctet, 0, nullptr},
    {"MANUFACTURER", asynParamOctet, 0, ""},
    {"MODEL", asynParamOctet, 0, ""},
    {"SERIAL_NUMBER", asynParamOctet, 0, ""},
    {"SDK_VERSION", asynParamOctet, 0, ""},
    {"FIRMWARE_VERSION", asynParamOctet, 0, ""},
    {"ACQUIRE", asynParamInt32, 0, nullptr},
    {"ACQUIRE_BUSY", asynParamInt32, 0, nullptr},
    {"ARRAY_SIZE_X", asynParamInt32, 0, nullptr},
    {"ARRAY_SIZE_Y", asynParamInt32, 0, nullptr},
    {"ARRAY_SIZE_Z", asynParamInt32, 0, nullptr},
    {"ARRAY_SIZE", asynParamInt32, 0, nullptr},
    {"ARRAY_NDIMENSIONS", asynParamInt32, 0, nullptr},
    {"DATA_TYPE", asynParamInt32, 0, nullptr},
    {"COLOR_MODE", asynParamInt32, 0, nullptr},
    {"UNIQUE_ID", asynParamInt32, 0, nullptr},
    {"TIME_STAMP", asynParamFloat64, 0.0, nullptr},
    {"EPICS_TS_SEC", asynParamInt32, 0, nullptr},
    {"EPICS_TS_NSEC", asynParamInt32, 0, nullptr},
    {"ARRAY_COUNTER", asynParamInt32, 0, nullptr},
    {"ARRAY_CALLBACKS", asynParamInt32, 1, nullptr},
    {"ARRAY_DATA", asynParamGenericPointer, 0, nullptr},
    {"FILE_PATH", asynParamOctet, 0, ""},
    {"FILE_NAME", asynParamOctet, 0, ""},
    {"FILE_NUMBER", asynParamInt32, 0, nullptr},
    {"FILE_TEMPLATE", asynParamOctet, 0, ""},
    {"FULL_FILE_NAME", asynParamOctet, 0, ""},
    {"AUTO_INCREMENT", asynParamInt32, 0, nullptr},
    {"AUTO_SAVE", asynParamInt32, 0, nullptr},
    {"WRITE_FILE", asynParamInt32, 0, nullptr},
    {"WRITE_STATUS", asynParamInt32, 0, nullptr},
    {"WRITE_MESSAGE", asynParamOctet, 0, ""},
    {"GAIN", asynParamFloat64, 1.0, nullptr},
    {"BIN_X", asynParamInt32, 1, nullptr},
    {"BIN_Y", asynParamInt32, 1, nullptr},
    {"MIN_X", asynParamInt32, 0, nullptr},
    {"MIN_Y", asynParamInt32, 0, nullptr},
    {"SIZE_X", asynParamInt32, 0, nullptr},
    {"SIZE_Y", asynParamInt32, 0, nullptr},
    {"MAX_SIZE_X", asynParamInt32, 0, nullptr},
    {"MAX_SIZE_Y", asynParamInt32, 0, nullptr},
    {"REVERSE_X", asynParamInt32, 0, nullptr},
    {"REVERSE_Y", asynParamInt32, 0, nullptr},
    {"FRAME_TYPE", asynParamInt32, 0, nullptr},
    {"IMAGE_MODE", asynParamInt32, ADImageSingle, nullptr},
    {"NEXPOSURES", asynParamInt32, 1, nullptr},
    {"NEXPOSURES_COUNTER", asynParamInt32, 0, nullptr},
    {"NIMAGES", asynParamInt32, 1, nullptr},
    {"NIMAGES_COUNTER", asynParamInt32, 0, nullptr},
    {"ACQ_TIME", asynParamFloat64, 0.0, nullptr},
    {"ACQ_PERIOD", asynParamFloat64, 0.0, nullptr},
    {"TIME_REMAINING", asynParamFloat64, 0.0, nullptr},
    {"STATUS", asynParamInt32, ADStatusIdle, nullptr},
    {"TRIGGER_MODE", asynParamInt32, 0, nullptr},
    {"TEMPERATURE", asynParamFloat64, 0.0, nullptr},
    {"TEMPERATURE_ACTUAL", asynParamFloat64, 0.0, nullptr},
    {"READ_STATUS", asynParamInt32, 0, nullptr},
    {"STATUS_MESSAGE", asynParamOctet, 0, ""},
    {"SHUTTER_CONTROL", asynParamInt32, 0, nullptr},
};

TEST(ADDriverParams, StandardParametersHaveTheirTypesAndInitialValues) {
    TestDetector detector("DET1");
    for (const ParamCase& param : standardParams) {
        SCOPED_TRACE(param.drvInfo);
        int index = -1;
        asynParamType type = asynParamNotDefined;
        ASSERT_EQ(asynSuccess, detector.findParam(param.drvInfo, &index));
        ASSERT_EQ(asynSuccess, detector.getParamType(index, &type));
        EXPECT_EQ(param.type, type);
        if (param.type == asynParamInt32) {
            epicsInt32 value = -1;
            EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, param.drvInfo, &value));
            EXPECT_EQ(static_cast<epicsInt32>(param.initial), value);
        } else if (param.type == asynParamFloat64) {
            epicsFloat64 value = -1;
            EXPECT_EQ(asynSuccess, asynTest::readFloat64(&detector, param.drvInfo, &value));
            EXPECT_EQ(param.initial, value);
        } else if (param.type == asynParamOctet) {
            std::string value = "unread";
            EXPECT_EQ(asynSuccess, asynTest::readOctet(&detector, param.drvInfo, &value));
            if (param.text) {
                EXPECT_EQ(param.text, value);
            } else {
                EXPECT_FALSE(value.empty());
            }
        }
    }
}

TEST(ADDriverParams, PoolAndOneEmptyArraySlotPerAddress) {
    TestDetector detector("DET2", 3);
    ASSERT_NE(nullptr, detector.pNDArrayPool);
    for (int addr = 0; addr < 3; ++addr) {
        EXPECT_EQ(nullptr, detector.published(addr));
    }
}

TEST(ADDriverParams, DestructionReleasesThePublishedArrays) {
    /* The sanitizer build reports a leak when an array in pArrays is not released. */
    auto detector = std::make_unique<TestDetector>("DET3", 2);
    ASSERT_TRUE(detector->publish(8, 4, NDUInt16, 1, 0));
    ASSERT_TRUE(detector->publish(8, 4, NDFloat64, 2, 1));
    EXPECT_EQ(1, detector->published(0)->getReferenceCount());
    detector.reset();
}

TEST(ADDriverParams, DefaultWritesAreStoredAndPublished) {
    TestDetector detector("DET4");
    std::map<std::string, asynTest::ParamValue> published;
    const int handle = asynTest::addParamListener(&detector, [&](const asynTest::ParamValue& v) {
        const char* name = nullptr;
        detector.getParamName(v.index, &name);
        published[name] = v;
    });

    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&detector, "BIN_X", 4));
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&detector, "IMAGE_MODE", ADImageContinuous));
    EXPECT_EQ(asynSuccess, asynTest::writeFloat64(&detector, "ACQ_TIME", 0.25));
    EXPECT_EQ(asynSuccess, asynTest::writeOctet(&detector, "FILE_NAME", "scan"));
    asynTest::removeParamListener(&detector, handle);

    epicsInt32 binX = 0;
    epicsFloat64 acquireTime = 0;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, "BIN_X", &binX));
    EXPECT_EQ(asynSuccess, asynTest::readFloat64(&detector, "ACQ_TIME", &acquireTime));
    EXPECT_EQ(4, binX);
    EXPECT_EQ(0.25, acquireTime);
    EXPECT_EQ(4, published["BIN_X"].ival);
    EXPECT_EQ(ADImageContinuous, published["IMAGE_MODE"].ival);
    EXPECT_EQ(0.25, published["ACQ_TIME"].dval);
    EXPECT_EQ("scan", published["FILE_NAME"].sval);
    EXPECT_EQ(0, detector.shutterCalls);
}

TEST(ADDriverParams, ShutterControlIsStoredAndCallsSetShutter) {
    TestDetector detector("DET5");
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&detector, "SHUTTER_CONTROL", 1));
    epicsInt32 value = 0;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, "SHUTTER_CONTROL", &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(1, detector.shutterCalls);
    EXPECT_EQ(1, detector.lastShutter);
}

TEST(ADDriverParams, ReadGenericPointerCopiesThePublishedArray) {
    TestDetector detector("DET6");
    asynUser user{};
    ASSERT_EQ(asynSuccess, detector.findParam("ARRAY_DATA", &user.reason));
    size_t dims[2] = {6, 5};
    const size_t bytes = 6 * 5 * sizeof(epicsUInt16);
    NDArray out(2, dims, NDUInt16, bytes, malloc(bytes));
    NDArray tooSmall(2, dims, NDUInt16, bytes - 1, malloc(bytes - 1));

    detector.lock();
    EXPECT_EQ(asynError, detector.readGenericPointer(&user, &out));
    detector.unlock();

    ASSERT_TRUE(detector.publish(6, 5, NDUInt16, 42));
    detector.lock();
    EXPECT_EQ(asynError, detector.readGenericPointer(&user, &tooSmall));
    ASSERT_EQ(asynSuccess, detector.readGenericPointer(&user, &out));
    detector.unlock();
    EXPECT_EQ(42, out.uniqueId);
    EXPECT_EQ(2, out.ndims);
    EXPECT_EQ(6u, out.dims[0].size);
    EXPECT_EQ(5u, out.dims[1].size);
    const epicsUInt16* pixels = static_cast<const epicsUInt16*>(out.pData);
    for (size_t i = 0; i < 30; ++i) {
        ASSERT_EQ(testPixel<epicsUInt16>(i, 42), pixels[i]) << i;
    }
}

}  // namespace
