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

// Searches the build files and boot scripts as text for lines that an IOC cannot do without, and
// checks that the start-up scripts can be executed. Most of it is one table: each row names a
// file, the pieces that must share a line in it, and the reason, which is printed when the line is
// missing. A separate test follows the conditionals of app/Makefile, where it matters under which
// condition a line stands. Neither make nor EPICS is run. Paths start from this source's place in
// the tree, so the tree must be present at run time.
const std::filesystem::path top = std::filesystem::path(__FILE__).parent_path() / ".." / "..";

// A missing file reads as empty text. No line is then found in it, so the failure shows up under
// that file's name without a check of its own.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path);
    std::stringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

/* Whether one line of the text holds every part. */
bool hasLineWith(const std::string& text, const std::vector<std::string>& parts) {
    // The parts are plain text, not patterns, and may stand in any order on the line. Spacing
    // counts: "ASYN = " does not match "ASYN=". Parts spread over two lines do not match, so a
    // call that is checked for several macros has to stay on one line.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Starts true and is cleared by the first part that is absent. An empty list would thus
        // match the first line of any text, so each row needs at least one part.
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
    // To require another line, add a row. Several parts in one row mean the same line must hold
    // them all, as for TYPE=, FTVL= and NELEMENTS= in the dbLoadRecords call; requirements that
    // may stand on different lines need rows of their own.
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
        {"Makefile", {"DIRS += iocs"}, "make builds the site's IOC"},
        {"Makefile", {"iocs_DEPEND_DIRS = driver Db"}, "after the driver and its templates"},
        {"configure/CONFIG",
         {"$(ADCORE)/dbd/NDFileHDF5.dbd"},
         "the site's IOC only where ADCore has its HDF5 writer"},
        {"configure/CONFIG", {"$(ADCORE)/dbd/NDPluginPva.dbd"}, "and its PV Access plug-in"},
        {"iocs/talvixIOC/configure/RELEASE", {"TALVIX = $(TOP)/../.."}, "the module it runs"},
        {"iocs/talvixIOC/configure/RELEASE",
         {"-include $(TALVIX)/configure/RELEASE.local"},
         "the installation the module is built against"},
        {"iocs/talvixIOC/configure/CONFIG_SITE",
         {"-include $(ADCORE)/configure/CONFIG_SITE.$(EPICS_HOST_ARCH).Common"},
         "how ADCore was built (WITH_HDF5, HDF5_LIB, WITH_PVA), which commonDriverMakefile reads"},
        {"iocs/talvixIOC/talvixApp/src/Makefile",
         {"include $(ADCORE)/ADApp/commonDriverMakefile"},
         "linked as ADCore links a driver's IOC"},
        {"iocs/talvixIOC/talvixApp/src/Makefile", {"PROD_LIBS += TalvixSupport"}, "the driver"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/Makefile", {"TARGETS = envPaths"}, "st.cmd reads it"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/st.cmd",
         {"#!../../bin/linux-x86_64/talvixApp"},
         "./st.cmd starts the site's IOC"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/st.cmd",
         {"set_requestfile_path(\"$(TALVIX)/db\")"},
         "talvixGS_settings.req"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/st.cmd",
         {"create_monitor_set(\"auto_settings.req\""},
         "autosave saves on a period"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"dbLoadRecords(\"NDStdArrays.template\"", "ENABLED=1"},
         "ADCore's NDPluginBase.template starts a plug-in disabled: a viewer would get no frame"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"NDTimeSeriesConfigure(\"STATS1_TS\""},
         "NDStats.template's time series port"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"NDPvaConfigure(", "Pva1:Image"},
         "the frames over PV Access"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"startPVAServer"},
         "NDPluginPva needs the server"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"set_requestfile_path(\"$(CALC)/calcApp/Db\")"},
         "NDStats_settings.req includes sseq_settings.req, which calc keeps there"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"set_pass0_restoreFile(\"auto_settings.sav\")"},
         "settings restored before record initialisation"},
        {"iocs/talvixIOC/iocBoot/iocTalvix/commonPlugins.cmd",
         {"set_pass1_restoreFile(\"auto_settings.sav\")"},
         "and arrays after it"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on, so one run reports all the missing lines. The message quotes
        // only the first part of a row, which should therefore be the one that identifies the
        // line.
        EXPECT_TRUE(hasLineWith(readFile(top / c.file), c.line))
            << c.file << " has no line with " << c.line.front() << " (" << c.why << ")";
    }
    // The "#!" lines checked in the table take effect only when the file may be executed, so both
    // scripts need the permission as well as the text.
    for (const char* script :
         {"iocBoot/iocTalvix/st.cmd", "iocs/talvixIOC/iocBoot/iocTalvix/st.cmd"}) {
        struct stat info = {};
        // The mode is meaningful only after stat has succeeded, hence ASSERT: a missing script
        // ends the test here instead of being reported as one without the permission.
        ASSERT_EQ(0, stat((top / script).c_str(), &info)) << script;
        // Looks at the owner's execute bit alone; the bits of group and others are not checked.
        EXPECT_NE(0u, info.st_mode & S_IXUSR) << script << " is executable";
    }
    // False both when the path is missing and when it is an ordinary file.
    EXPECT_TRUE(std::filesystem::is_directory(top / "iocs/talvixIOC/iocBoot/iocTalvix/autosave"))
        << "autosave saves into autosave/ of the boot directory, which ships with it";
}

/* The simulator's rehearsal commands are in talvixIoc.dbd only when it is built with the
   simulator, never against a site's SDK. */
TEST(EpicsBuildFiles, TheSimulatorsCommandsOnlyWithTheSimulator) {
    std::istringstream lines(readFile(top / "app" / "Makefile"));
    // The conditional line that governs the current line, or empty outside any conditional. It
    // holds one level only: an endif clears it, even if an outer conditional were still open.
    std::string condition;
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        // Directives are recognised at the very start of a line; an indented one would not change
        // the condition.
        if (line.rfind("ifeq", 0) == 0 || line.rfind("ifneq", 0) == 0 ||
            line.rfind("else", 0) == 0 || line.rfind("endif", 0) == 0) {
            // An else replaces the ifeq before it. A line in the else branch is thus compared with
            // "else..." and fails, as it would be used when the SDK is not the simulator.
            condition = line.rfind("endif", 0) == 0 ? "" : line;
        }
        if (line.find("tvxSimSupport.dbd") != std::string::npos) {
            found = true;
            // The text must be the same to the character, so an ifneq, a different spacing or no
            // conditional at all fails. For a line after the endif the condition is "", which is
            // not equal either.
            EXPECT_EQ(condition, "ifeq ($(TALVIX_SDK),SIM)") << line;
        }
    }
    // Without this the test would pass when the dbd file is not mentioned at all, since the
    // comparison in the loop would never run.
    EXPECT_TRUE(found) << "app/Makefile adds tvxSimSupport.dbd to talvixIoc.dbd";
}

}  // namespace
