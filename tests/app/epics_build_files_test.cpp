/* The EPICS build files and the start-up script keep what a real IOC needs; scripts/test-ioc
   shows each fault against an installation, this test without one. */

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path);
    std::stringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

/* Whether one line of the text holds every part. */
bool hasLineWith(const std::string& text, const std::vector<std::string>& parts) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

TEST(EpicsBuildFiles, NameWhatTheRealIocNeeds) {
    const struct {
        const char* file;
        std::vector<std::string> line;
        const char* why;
    } cases[] = {
        {"Makefile", {"driver_DEPEND_DIRS += sim"}, "make -j builds the simulator first"},
        {"Makefile", {"app_DEPEND_DIRS = driver"}, "make -j builds the driver before the IOC"},
        {"configure/RELEASE", {"ASYN = "}, "the IOC links asyn"},
        {"configure/RELEASE", {"BUSY = "}, "ADCore's templates hold busy records"},
        {"configure/RELEASE", {"ADCORE = "}, "the IOC links ADCore"},
        {"configure/RELEASE", {"EPICS_BASE = "}, "the build rules"},
        {"configure/RELEASE", {"-include $(TOP)/configure/RELEASE.local"}, "a site's paths"},
        {"configure/CONFIG_SITE", {"TALVIX_SDK = SIM"}, "the simulator unless a site says"},
        {"configure/CONFIG_SITE", {"-include $(TOP)/configure/CONFIG_SITE.local"}, "a site's SDK"},
        {"configure/CONFIG",
         {"SHRLIB_SEARCH_DIRS += $(TALVIX_SDK_LIB)"},
         "the site's SDK libraries"},
        {"driver/Makefile",
         {"USR_INCLUDES += $(addprefix -I,$(TALVIX_SDK_INCLUDE))"},
         "the headers of the SDK chosen"},
        {"driver/Makefile",
         {"TalvixSupport_LIBS += $(TALVIX_SDK_LIBS)"},
         "the libraries of the SDK chosen"},
        {"app/Makefile",
         {"talvixIoc_LIBS += TalvixSupport $(TALVIX_SDK_LIBS)"},
         "the IOC links the SDK chosen"},
        {"app/Makefile", {"talvixIoc_DBD += busySupport.dbd"}, "the busy record type"},
        {"app/Makefile",
         {"talvixIoc_DBD += NDFileTIFF.dbd"},
         "NDFileTIFFConfigure, apart from NDPluginSupport.dbd"},
        {"app/Makefile", {"talvixIoc_DBD += NDPluginSupport.dbd"}, "NDStdArraysConfigure"},
        {"app/Makefile", {"talvixIoc_DBD += TalvixSupport.dbd"}, "TalvixGSConfig"},
        {"app/Makefile", {"talvixIoc_LIBS += NDPlugin ADBase busy asyn"}, "their libraries"},
        {"sim/Makefile", {"DBD += tvxSimSupport.dbd"}, "the simulator's IOC shell commands"},
        {"sim/tvxSimSupport.dbd", {"registrar(tvxSimRegister)"}, "their registrar"},
        {"iocBoot/iocTalvix/Makefile", {"TARGETS = envPaths"}, "st.cmd reads envPaths"},
        {"iocBoot/iocTalvix/st.cmd",
         {"#!../../bin/linux-x86_64/talvixIoc"},
         "./st.cmd starts the IOC of the EPICS build"},
        {"iocBoot/iocTalvix/st.cmd", {"< envPaths"}, "TOP of the build"},
        {"iocBoot/iocTalvix/st.cmd",
         {"dbLoadRecords(\"NDStdArrays.template\"", "TYPE=", "FTVL=", "NELEMENTS="},
         "ADCore's NDStdArrays.template has no defaults for them"},
        {"iocBoot/iocTalvix/st.cmd",
         {"dbpf $(PREFIX)TIFF1:FileTemplate \"%"},
         "ADCore's file plug-ins start without a file name template"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(hasLineWith(readFile(top / c.file), c.line))
            << c.file << " has no line with " << c.line.front() << " (" << c.why << ")";
    }
    struct stat info = {};
    ASSERT_EQ(0, stat((top / "iocBoot" / "iocTalvix" / "st.cmd").c_str(), &info));
    EXPECT_NE(0u, info.st_mode & S_IXUSR) << "st.cmd is executable";
}

/* The simulator's rehearsal commands are in talvixIoc.dbd only when it is built with the
   simulator, never against a site's SDK. */
TEST(EpicsBuildFiles, TheSimulatorsCommandsOnlyWithTheSimulator) {
    std::istringstream lines(readFile(top / "app" / "Makefile"));
    std::string condition;
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ifeq", 0) == 0 || line.rfind("ifneq", 0) == 0 ||
            line.rfind("else", 0) == 0 || line.rfind("endif", 0) == 0) {
            condition = line.rfind("endif", 0) == 0 ? "" : line;
        }
        if (line.find("tvxSimSupport.dbd") != std::string::npos) {
            found = true;
            EXPECT_EQ(condition, "ifeq ($(TALVIX_SDK),SIM)") << line;
        }
    }
    EXPECT_TRUE(found) << "app/Makefile adds tvxSimSupport.dbd to talvixIoc.dbd";
}

}  // namespace
