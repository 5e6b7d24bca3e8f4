/* The EPICS build files and the start-up script keep what a real IOC needs; scripts/test-ioc
   shows each fault against an installation, this test without one. */

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path);
    std::stringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

TEST(EpicsBuildFiles, NameWhatTheRealIocNeeds) {
    const struct {
        const char* file;
        const char* line;
        const char* why;
    } cases[] = {
        {"Makefile", R"(driver_DEPEND_DIRS \+= sim)", "make -j builds the simulator first"},
        {"Makefile", R"(app_DEPEND_DIRS = driver)", "make -j builds the driver before the IOC"},
        {"configure/RELEASE", R"(ASYN = .*)", "the IOC links asyn"},
        {"configure/RELEASE", R"(BUSY = .*)", "ADCore's templates hold busy records"},
        {"configure/RELEASE", R"(ADCORE = .*)", "the IOC links ADCore"},
        {"configure/RELEASE", R"(EPICS_BASE = .*)", "the build rules"},
        {"configure/RELEASE", R"(-include \$\(TOP\)/configure/RELEASE\.local)", "a site's paths"},
        {"configure/CONFIG_SITE", R"(TALVIX_SDK = SIM)", "the simulator unless a site says"},
        {"configure/CONFIG_SITE", R"(-include \$\(TOP\)/configure/CONFIG_SITE\.local)",
         "a site's SDK"},
        {"app/Makefile", R"(talvixIoc_DBD \+= busySupport\.dbd)", "the busy record type"},
        {"app/Makefile", R"(talvixIoc_DBD \+= NDFileTIFF\.dbd)",
         "NDFileTIFFConfigure, apart from NDPluginSupport.dbd"},
        {"app/Makefile", R"(talvixIoc_DBD \+= NDPluginSupport\.dbd)", "NDStdArraysConfigure"},
        {"app/Makefile", R"(talvixIoc_DBD \+= TalvixSupport\.dbd)", "TalvixGSConfig"},
        {"app/Makefile", R"(talvixIoc_LIBS \+= NDPlugin ADBase busy asyn)", "their libraries"},
        {"iocBoot/iocTalvix/Makefile", R"(TARGETS = envPaths)", "st.cmd reads envPaths"},
        {"iocBoot/iocTalvix/st.cmd", R"(#!\.\./\.\./bin/linux-x86_64/talvixIoc)",
         "./st.cmd starts the IOC of the EPICS build"},
        {"iocBoot/iocTalvix/st.cmd", R"(< envPaths)", "TOP of the build"},
        {"iocBoot/iocTalvix/st.cmd",
         R"(dbLoadRecords\("NDStdArrays\.template", ".*TYPE=\w+,FTVL=\w+,NELEMENTS=.*"\))",
         "ADCore's NDStdArrays.template has no defaults for them"},
        {"iocBoot/iocTalvix/st.cmd", R"(dbpf \$\(PREFIX\)TIFF1:FileTemplate ".+")",
         "ADCore's file plug-ins start without a file name template"},
    };
    for (const auto& c : cases) {
        const std::string text = readFile(top / c.file);
        std::istringstream lines(text);
        bool found = false;
        for (std::string line; !found && std::getline(lines, line);) {
            found = std::regex_match(line, std::regex(c.line));
        }
        EXPECT_TRUE(found) << c.file << " has no line " << c.line << " (" << c.why << ")";
    }
    struct stat info = {};
    ASSERT_EQ(0, stat((top / "iocBoot" / "iocTalvix" / "st.cmd").c_str(), &info));
    EXPECT_NE(0u, info.st_mode & S_IXUSR) << "st.cmd is executable";
}

}  // namespace
