/*
 * Creates plugins both through shell commands and directly, attaches them to a TestDetector port
 * and checks the parameters they report and the arrays they receive. The detector has to exist
 * before the plugins that name it, and callbacks have to be enabled before it publishes. Both
 * publishing tests use a blocking plugin, so results are read right after publish() without
 * waiting.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "NDFileTIFF.h"
#include "NDStdArrays.h"
#include "addriver_test_detector.h"
#include "asynPortDriverTest.h"
#include "iocsh.h"

namespace {

// Looks up a port by name and takes ownership, so a plugin made by a shell command is deleted when
// the test ends. Call it once per port, or the port is deleted twice.
std::unique_ptr<asynPortDriver> takePort(const char* portName) {
    return std::unique_ptr<asynPortDriver>(
        static_cast<asynPortDriver*>(findAsynPortDriver(portName)));
}

TEST(PluginConfigure, ShellCommandsCreateAttachedPlugins) {
    NDFileTIFFRegister();
    NDStdArraysRegister();
    TestDetector detector("CFGDET");
    ASSERT_EQ(0, iocshCmd("NDFileTIFFConfigure(\"CFGTIFF\", 4, 0, \"CFGDET\", 0, 0, 0)"));
    ASSERT_EQ(0, iocshCmd("NDStdArraysConfigure(\"CFGSTD\", 3, 1, \"CFGDET\", 0, 0, 0, 0, 0, 1)"));
    // Declared after the detector, so the plugins are destroyed before the port they are attached
    // to.
    std::unique_ptr<asynPortDriver> tiff = takePort("CFGTIFF");
    std::unique_ptr<asynPortDriver> stdArrays = takePort("CFGSTD");
    ASSERT_TRUE(tiff && stdArrays);

    const struct {
        asynPortDriver* port;
        const char* type;
        int queueSize;
        int blocking;
    } expected[] = {{tiff.get(), "NDFileTIFF", 4, 0}, {stdArrays.get(), "NDPluginStdArrays", 3, 1}};
    for (const auto& plugin : expected) {
        SCOPED_TRACE(plugin.type);
        std::string text;
        // Matches none of the expected values, so a read that leaves it untouched cannot pass.
        epicsInt32 value = -1;
        EXPECT_EQ(asynSuccess, asynTest::readOctet(plugin.port, "PLUGIN_TYPE", &text));
        EXPECT_EQ(plugin.type, text);
        EXPECT_EQ(asynSuccess, asynTest::readOctet(plugin.port, "NDARRAY_PORT", &text));
        EXPECT_EQ("CFGDET", text);
        EXPECT_EQ(asynSuccess, asynTest::readInt32(plugin.port, "QUEUE_SIZE", &value));
        EXPECT_EQ(plugin.queueSize, value);
        EXPECT_EQ(asynSuccess, asynTest::readInt32(plugin.port, "BLOCKING_CALLBACKS", &value));
        EXPECT_EQ(plugin.blocking, value);
    }
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(stdArrays.get(), "ENABLE_CALLBACKS", 1));
    ASSERT_TRUE(detector.publish(2, 2, NDUInt16, 1));
    epicsInt32 counter = 0;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(stdArrays.get(), "ARRAY_COUNTER", &counter));
    EXPECT_EQ(1, counter);
    // The name is still taken by the plugin held above, so a second one must be refused.
    EXPECT_NE(0, NDStdArraysConfigure("CFGSTD", 3, 1, "CFGDET", 0, 0, 0, 0, 0, 1));
}

TEST(PluginConfigure, StdArraysKeepsACopyOfTheLastArray) {
    TestDetector detector("STDDET");
    NDStdArrays plugin("STD1", 2, 1, "STDDET", 0, 0, 0, 0, 0);
    ASSERT_EQ(asynSuccess, asynTest::writeInt32(&plugin, "ENABLE_CALLBACKS", 1));
    ASSERT_TRUE(detector.publish(5, 4, NDUInt8, 3));
    ASSERT_TRUE(detector.publish(5, 4, NDUInt8, 4));
    // Drops the detector's own reference. If all its buffers are then free, the plugin kept a copy
    // and not the array itself.
    detector.dropPublished();
    EXPECT_EQ(detector.pNDArrayPool->getNumBuffers(), detector.pNDArrayPool->getNumFree());

    epicsInt32 counter = 0;
    EXPECT_EQ(asynSuccess, asynTest::readInt32(&plugin, "ARRAY_COUNTER", &counter));
    EXPECT_EQ(2, counter);
    asynUser user{};
    // The parameter index in `reason` tells the read which parameter is meant.
    ASSERT_EQ(asynSuccess, plugin.findParam(NDStdArrayDataString, &user.reason));
    size_t dims[2] = {5, 4};
    // Target of 5 * 4 = 20 bytes that belongs to no pool.
    NDArray out(2, dims, NDUInt8, 20, malloc(20));
    // The read is called directly on the driver, so the test takes the port lock itself.
    plugin.lock();
    ASSERT_EQ(asynSuccess, plugin.readGenericPointer(&user, &out));
    plugin.unlock();
    // The second array, published with 4, has replaced the first, and the pixels below must match
    // 4 as well.
    EXPECT_EQ(4, out.uniqueId);
    const epicsUInt8* pixels = static_cast<const epicsUInt8*>(out.pData);
    for (size_t i = 0; i < 20; ++i) {
        ASSERT_EQ(testPixel<epicsUInt8>(i, 4), pixels[i]) << i;
    }
}

}  // namespace
