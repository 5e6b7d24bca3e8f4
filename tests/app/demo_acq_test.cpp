#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "asynPortDriver.h"
#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"
#include "epicsExport.h"
#include "errlog.h"
#include "iocsh.h"
#include "tvxSim.h"

extern "C" {
extern REGISTRAR pvar_func_TalvixGSRegister;
extern REGISTRAR pvar_func_NDFileTIFFRegister;
extern REGISTRAR pvar_func_NDStdArraysRegister;
}

namespace {

const double timeout = 30.0;
const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

/* Collects the record layer's error messages. */
class RecordLayerErrors {
  public:
    RecordLayerErrors() { errlogAddListener(&RecordLayerErrors::listen, this); }
    ~RecordLayerErrors() { errlogRemoveListeners(&RecordLayerErrors::listen, this); }

    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }

  private:
    static void listen(void* self, const char* message) {
        const std::string text = message;
        for (const char* prefix : {"dbLoadRecords:", "iocInit:", "dbpf:", "dbgf:", "Usage:"}) {
            if (text.rfind(prefix, 0) == 0) {
                auto* errors = static_cast<RecordLayerErrors*>(self);
                std::lock_guard<std::mutex> guard(errors->mutex_);
                errors->messages_.push_back(text);
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::string> messages_;
};

/* The IOC of talvixIoc in this process: the registrars run, the database include path set as
   talvixIoc sets it. Every port it creates is destroyed again after the records are gone. */
class DemoIocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tvxsim::reset();
        dbLayerRegister();
        devAsynRegister();
        for (REGISTRAR registrar : {pvar_func_TalvixGSRegister, pvar_func_NDFileTIFFRegister,
                                    pvar_func_NDStdArraysRegister}) {
            registrar();
        }
        const std::string includePath =
            (top / "Db").string() + ":" + (top / "platform/areaDetector/Db").string();
        setenv("EPICS_DB_INCLUDE_PATH", includePath.c_str(), 1);
    }

    void TearDown() override {
        dbTest::reset();
        for (const char* name : {"TIFF1", "Image1", "TVX1", "TVXT"}) {
            std::unique_ptr<asynPortDriver> port(
                static_cast<asynPortDriver*>(findAsynPortDriver(name)));
        }
        tvxsim::reset();
    }

    std::string value(const std::string& pname) {
        std::string text;
        EXPECT_TRUE(dbTest::getValue(pname, &text)) << pname;
        return text;
    }

    RecordLayerErrors errors_;
};

TEST_F(DemoIocTest, SingleImageThroughTheRecords) {
    ASSERT_EQ(0, iocshCmd("TalvixGSConfig(\"TVXT\", 0, 4, 0, 0)"));
    ASSERT_EQ(0, iocshCmd("dbLoadRecords(\"talvixGS.template\", \"P=T:,R=cam1:,PORT=TVXT\")"));
    ASSERT_EQ(0, iocshCmd("iocInit()"));
    EXPECT_EQ(0, dbTest::unconnectedRecords()) << "every drvInfo of the templates exists";
    EXPECT_EQ("0", value("T:cam1:DetectorState_RBV"));
    EXPECT_EQ("Talvix GS", value("T:cam1:Manufacturer_RBV"));

    ASSERT_EQ(0, iocshCmd("dbpf T:cam1:ImageMode Single"));
    ASSERT_EQ(0, iocshCmd("dbpf T:cam1:Acquire 1"));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:ArrayCounter_RBV", "1", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:DetectorState_RBV", "0", timeout));
    EXPECT_TRUE(dbTest::waitForValue("T:cam1:Acquire_RBV", "0", timeout));
    EXPECT_EQ("NO_ALARM", value("T:cam1:Acquire.SEVR"));
    EXPECT_TRUE(errors_.messages().empty()) << errors_.messages().front();
}

TEST_F(DemoIocTest, StartupScriptRunsAndWritesItsTiff) {
    char pattern[] = "/tmp/demoioc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path demoTop = pattern;
    std::filesystem::create_directories(demoTop / "build" / "demo");
    setenv("TOP", demoTop.c_str(), 1);
    /* Five pictures through a ring of four: the board waits for a free slot, so that none is
       overwritten however late the acquisition thread runs. */
    tvxsim::board(0).setFreeRunning(true);

    const std::filesystem::path script = top / "iocBoot" / "iocTalvix" / "st.cmd";
    EXPECT_EQ(0, iocsh(script.c_str()));

    EXPECT_EQ(0, dbTest::unconnectedRecords());
    EXPECT_TRUE(dbTest::waitForValue("TVX:image1:ArrayCounter_RBV", "5", timeout));
    const std::filesystem::path tiff = demoTop / "build" / "demo" / "talvix_001.tif";
    EXPECT_TRUE(dbTest::waitForValue("TVX:TIFF1:FullFileName_RBV", tiff.string(), timeout));
    EXPECT_EQ("0", value("TVX:TIFF1:WriteStatus"));
    EXPECT_TRUE(std::filesystem::is_regular_file(tiff));
    EXPECT_TRUE(errors_.messages().empty()) << errors_.messages().front();
    std::filesystem::remove_all(demoTop);
}

}  // namespace
