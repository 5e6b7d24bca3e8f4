/*
 * Checks a detector driver's standard parameters, frame publishing, pool statistics and report on
 * a TestDetector that each test builds for itself. Client access goes through the asynTest
 * helpers, which take a parameter by name, while frames enter through publish() and are looked at
 * in the array slot of their address. Tests that watch notifications register a listener that
 * fills a local container, flush or write, and compare what was collected. readGenericPointer(),
 * setAcquire() and callParamCallbacks() are called on the port directly, so the test takes the
 * port lock around them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdio.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "addriver_test_detector.h"
#include "asynPortDriverTest.h"

namespace {

// One row of the table: the name to look up, the type it must have and what a first read must
// return. Which value field counts depends on the type, and a generic pointer row is checked for
// its type alone.
struct ParamCase {
    const char* drvInfo;
    asynParamType type;
    double initial;   /* Int32 and Float64 */
    const char* text; /* Octet; nullptr: not compared */
    /* What a read gives: asynParamUndefined for a value the framework never sets. */
    asynStatus read = asynSuccess;
};

const ParamCase standardParams[] = {
    {"PORT_NAME_SELF", asynParamOctet, 0, "DET1"},
    {"ADCORE_VERSION", asynParamOctet, 0, nullptr},
    {"DRIVER_VERSION", asynParamOctet, 0, nullptr},
    {"MANUFACTURER", asynParamOctet, 0, nullptr, asynParamUndefined},
    {"MODEL", asynParamOctet, 0, nullptr, asynParamUndefined},
    {"SERIAL_NUMBER", asynParamOctet, 0, nullptr, asynParamUndefined},
    {"SDK_VERSION", asynParamOctet, 0, nullptr, asynParamUndefined},
    {"FIRMWARE_VERSION", asynParamOctet, 0, nullptr, asynParamUndefined},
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
    {"ND_ATTRIBUTES_FILE", asynParamOctet, 0, ""},
    {"ND_ATTRIBUTES_STATUS", asynParamInt32, NDAttributesFileNotFound, nullptr},
    {"ND_ATTRIBUTES_MACROS", asynParamOctet, 0, ""},
    {"POOL_ALLOC_BUFFERS", asynParamInt32, 0, nullptr},
    {"POOL_FREE_BUFFERS", asynParamInt32, 0, nullptr},
    {"POOL_MAX_MEMORY", asynParamFloat64, 0.0, nullptr},
    {"POOL_USED_MEMORY", asynParamFloat64, 0.0, nullptr},
    {"POOL_EMPTY_FREELIST", asynParamInt32, 0, nullptr},
    {"POOL_POLL_STATS", asynParamInt32, 0, nullptr},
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
            // Starts at -1 so that a read which reports success without storing a value is not
            // mistaken for a default of 0.
            epicsInt32 value = -1;
            EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, param.drvInfo, &value));
            EXPECT_EQ(static_cast<epicsInt32>(param.initial), value);
        } else if (param.type == asynParamFloat64) {
            epicsFloat64 value = -1;
            EXPECT_EQ(asynSuccess, asynTest::readFloat64(&detector, param.drvInfo, &value));
            EXPECT_EQ(param.initial, value);
        } else if (param.type == asynParamOctet) {
            std::string value = "unread";
            // Reading a string that nobody has set must give the row's status, asynParamUndefined
            // for MANUFACTURER for instance, instead of succeeding with some default text.
            EXPECT_EQ(param.read, asynTest::readOctet(&detector, param.drvInfo, &value));
            if (param.read != asynSuccess) {
                continue;
            }
            if (param.text) {
                EXPECT_EQ(param.text, value);
            } else {
                EXPECT_FALSE(value.empty());
            }
        }
    }
}

// With three addresses there are slots 0 to 2, and each must be null until a frame is published to
// it; publish() takes a null slot to mean that nothing has to be released.
TEST(ADDriverParams, PoolAndOneEmptyArraySlotPerAddress) {
    TestDetector detector("DET2", 3);
    ASSERT_NE(nullptr, detector.pNDArrayPool);
    for (int addr = 0; addr < 3; ++addr) {
        EXPECT_EQ(nullptr, detector.published(addr));
    }
}

// Frames are left in two slots, so the destructor has to go through the slots and not just release
// the first one.
TEST(ADDriverParams, DestructionReleasesThePublishedArrays) {
    /* The sanitizer build reports a leak when an array in pArrays is not released. */
    auto detector = std::make_unique<TestDetector>("DET3", 2);
    ASSERT_TRUE(detector->publish(8, 4, NDUInt16, 1, 0));
    ASSERT_TRUE(detector->publish(8, 4, NDFloat64, 2, 1));
    EXPECT_EQ(1, detector->published(0)->getReferenceCount());
    detector.reset();
}

// Writes through the client helpers must reach both the stored value and the listeners. The
// numbers differ from the defaults in the table, 4 against 1 for BIN_X and 0.25 against 0 for
// ACQ_TIME, because a value that does not change is not published.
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
    // The listener refers to published, which is destroyed before detector, so it must not stay
    // registered past this test.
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
    // 6 * 5 elements of 2 bytes make 60 bytes, so out fits exactly and tooSmall, with 59, lacks a
    // single byte.
    const size_t bytes = 6 * 5 * sizeof(epicsUInt16);
    NDArray out(2, dims, NDUInt16, bytes, malloc(bytes));
    NDArray tooSmall(2, dims, NDUInt16, bytes - 1, malloc(bytes - 1));

    // The slot is still empty here, so the read has nothing to copy and fails. The test takes the
    // lock that guards pArrays, as publish() does when it swaps frames.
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
    // The pixels are recomputed from the seed 42, the frame's unique id: element 0 is 42 and
    // element 29 is 29 * 3 + 42 = 129.
    for (size_t i = 0; i < 30; ++i) {
        ASSERT_EQ(testPixel<epicsUInt16>(i, 42), pixels[i]) << i;
    }
}

// ACQUIRE_BUSY follows ACQUIRE as a flag: 5 is stored as it is in ACQUIRE but gives a busy value
// of 1.
TEST(ADDriverParams, AcquireSetsAcquireBusyAndBothArePublished) {
    TestDetector detector("DET7");
    std::vector<std::pair<std::string, int>> published;
    const int handle = asynTest::addParamListener(&detector, [&](const asynTest::ParamValue& v) {
        const char* name = nullptr;
        detector.getParamName(v.index, &name);
        if (std::string(name).rfind("ACQUIRE", 0) == 0) {
            published.emplace_back(name, v.ival);
        }
    });
    // The 0 between 1 and 5 brings the busy flag back down. Going from 1 straight to 5 would leave
    // it at 1, and an unchanged value is not published.
    for (int value : {1, 0, 5}) {
        detector.lock();
        detector.setAcquire(value);
        detector.callParamCallbacks();
        detector.unlock();
    }
    asynTest::removeParamListener(&detector, handle);
    const std::vector<std::pair<std::string, int>> expected = {{"ACQUIRE", 1}, {"ACQUIRE_BUSY", 1},
                                                               {"ACQUIRE", 0}, {"ACQUIRE_BUSY", 0},
                                                               {"ACQUIRE", 5}, {"ACQUIRE_BUSY", 1}};
    EXPECT_EQ(expected, published);
}

// A 512 x 512 frame of 2-byte pixels takes 524288 bytes, or 0.5 in the units of 1048576 bytes that
// the memory parameters use. Writing POOL_POLL_STATS brings the stored figures up to date before
// they are read.
TEST(ADDriverParams, PoolStatisticsArePublishedOnRequest) {
    TestDetector detector("DET8", 1, 4 * 1048576);
    ASSERT_TRUE(detector.publish(512, 512, NDUInt16, 1));
    // The second frame is allocated while the first still sits in the slot, so it needs a buffer
    // of its own; the swap then frees the first. That gives 2 buffers, 1 of them free, and 1.0 of
    // memory in use, as free buffers still count.
    ASSERT_TRUE(detector.publish(512, 512, NDUInt16, 2));
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&detector, "POOL_POLL_STATS", 1));
    epicsInt32 allocated = 0;
    epicsInt32 free = 0;
    epicsFloat64 maxMemory = 0;
    epicsFloat64 usedMemory = 0;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, "POOL_ALLOC_BUFFERS", &allocated));
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, "POOL_FREE_BUFFERS", &free));
    EXPECT_EQ(asynSuccess, asynTest::readFloat64(&detector, "POOL_MAX_MEMORY", &maxMemory));
    EXPECT_EQ(asynSuccess, asynTest::readFloat64(&detector, "POOL_USED_MEMORY", &usedMemory));
    EXPECT_EQ(2, allocated);
    EXPECT_EQ(1, free);
    EXPECT_EQ(4.0, maxMemory);
    EXPECT_EQ(1.0, usedMemory);

    // Emptying the free list gives back the idle buffer and leaves the published one alone, so the
    // memory falls from 1.0 to 0.5.
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&detector, "POOL_EMPTY_FREELIST", 1));
    EXPECT_EQ(asynSuccess, asynTest::writeInt32(&detector, "POOL_POLL_STATS", 1));
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&detector, "POOL_FREE_BUFFERS", &free));
    EXPECT_EQ(asynSuccess, asynTest::readFloat64(&detector, "POOL_USED_MEMORY", &usedMemory));
    EXPECT_EQ(0, free);
    EXPECT_EQ(0.5, usedMemory);
}

TEST(ADDriverParams, PublishedArraysCarryTheTimeAndTheDriversAttributes) {
    TestDetector detector("DET9");
    epicsInt32 gain = 4;
    detector.attributes()->add("Gain", "amplifier gain", NDAttrInt32, &gain);
    epicsTimeStamp before{};
    epicsTimeGetCurrent(&before);
    ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 1));
    const NDArray* pArray = detector.published();
    EXPECT_GE(pArray->epicsTS.secPastEpoch, before.secPastEpoch);
    EXPECT_LT(pArray->epicsTS.nsec, 1000000000u);
    // Both stamps of a frame must tell the same time: timeStamp is epicsTS written as seconds with
    // a fraction.
    EXPECT_DOUBLE_EQ(pArray->epicsTS.secPastEpoch + pArray->epicsTS.nsec / 1e9, pArray->timeStamp);
    // The port's own stamp is the one given to the frame, not a fresh reading of the clock.
    epicsTimeStamp port{};
    detector.getTimeStamp(&port);
    EXPECT_EQ(port.secPastEpoch, pArray->epicsTS.secPastEpoch);
    EXPECT_EQ(port.nsec, pArray->epicsTS.nsec);
    NDAttribute* attribute = pArray->pAttributeList->find("Gain");
    ASSERT_NE(nullptr, attribute);
    EXPECT_STREQ("amplifier gain", attribute->getDescription());

    /* The next frame of the same pool array has the current value, not a second copy. */
    gain = 8;
    detector.attributes()->add("Gain", "", NDAttrInt32, &gain);
    // Frees the array so that the pool can hand the same one out again. If it were still held, the
    // next frame would use another array and the count below could not show a duplicate. pArray
    // must not be used from here on.
    detector.dropPublished();
    ASSERT_TRUE(detector.publish(4, 4, NDUInt16, 2));
    EXPECT_EQ(1, detector.published()->pAttributeList->count());
    epicsInt32 value = 0;
    detector.published()->pAttributeList->find("Gain")->getValue(NDAttrInt32, &value);
    EXPECT_EQ(8, value);
}

TEST(ADDriverParams, ReportNamesThePortAndListsTheParametersWithDetails) {
    TestDetector detector("DET10");
    const auto report = [&](int details) {
        char* text = nullptr;
        size_t size = 0;
        // open_memstream() writes into a buffer it allocates; text and size are valid once the
        // stream is closed, and the caller frees the buffer. That is why the string is built
        // between fclose() and free().
        FILE* out = open_memstream(&text, &size);
        detector.report(out, details);
        fclose(out);
        std::string result(text, size);
        free(text);
        return result;
    };
    EXPECT_EQ("Port: DET10\n", report(0));
    const std::string detailed = report(1);
    EXPECT_EQ(0u, detailed.find("Port: DET10\n  Timestamp: "));
    EXPECT_NE(std::string::npos, detailed.find("name=PORT_NAME_SELF, value=DET10, status=0"));
    EXPECT_NE(std::string::npos, detailed.find("type=asynInt32, name=BIN_X, value=1, status=0"));
}

}  // namespace
