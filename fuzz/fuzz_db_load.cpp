/* dbLoadRecords on database files made by the fuzzer, then iocInit, dbgf, dbpf and dbpr on every
   record that loaded. One input: the first line is the macro list, the rest the file a.db; a
   line "---" starts the next file, b.db and then c.db, which a.db may include. The project's
   templates lie next to them. Records link to the areaDetector port FUZZ.

   Includes stay in the fuzzer's directory: an input whose '/' is not part of "I/O Intr" is
   refused, so no file name can climb out of it or start at the root. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ADDriver.h"
#include "dbDatabase.h"
#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"
#include "errlogTest.h"
#include "fuzzCheck.h"

#ifndef TALVIX_DB_DIRS
#error "TALVIX_DB_DIRS must name the directories of the templates"
#endif

namespace {

const std::vector<std::string> inputNames = {"a.db", "b.db", "c.db"};
const std::vector<std::string> templateNames = {
    "talvixGS.template",   "ADBase.template",       "NDArrayBase.template", "NDFile.template",
    "NDFileTIFF.template", "NDPluginBase.template", "NDStdArrays.template"};
const char* const putValues[] = {"1", "-1.5e300", "Yes"};

std::string& directory() {
    static std::string path;
    return path;
}

std::string pathOf(const std::string& name) {
    return directory() + "/" + name;
}

void writeFile(const std::string& name, const std::string& text) {
    std::ofstream file(pathOf(name), std::ios::trunc);
    file << text;
    FUZZ_CHECK(file.good(), "the fuzzer's directory takes the input files");
}

void removeDirectory() {
    for (const std::vector<std::string>* names : {&inputNames, &templateNames}) {
        for (const std::string& name : *names) {
            remove(pathOf(name).c_str());
        }
    }
    rmdir(directory().c_str());
}

void copyTemplates() {
    std::stringstream directories(TALVIX_DB_DIRS);
    for (std::string source; std::getline(directories, source, ':');) {
        for (const std::string& name : templateNames) {
            std::ifstream file(source + "/" + name);
            if (file) {
                std::stringstream text;
                text << file.rdbuf();
                writeFile(name, text.str());
            }
        }
    }
}

/* Every '/' of the input belongs to an "I/O Intr". */
bool staysInDirectory(const std::string& text) {
    for (size_t slash = text.find('/'); slash != std::string::npos;
         slash = text.find('/', slash + 1)) {
        if (slash == 0 || text.compare(slash - 1, 8, "I/O Intr") != 0) {
            return false;
        }
    }
    return true;
}

void exerciseRecords() {
    std::vector<std::string> names;
    for (const auto& record : db::Database::instance().records()) {
        names.push_back(record->name());
    }
    dbl(nullptr, "DTYP VAL");
    for (const std::string& name : names) {
        dbgf(name.c_str());
        for (const char* value : putValues) {
            dbpf(name.c_str(), value);
        }
        dbgf((name + ".SEVR").c_str());
        dbpr(name.c_str(), 1);
    }
}

ADDriver& fuzzPort() {
    static ADDriver port("FUZZ", 1, 0, 0, 0, 0, 0, 0, 1, 0, 0);
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz_db_load.XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr, "a directory for the input files");
    directory() = pattern;
    atexit(removeDirectory);
    setenv("EPICS_DB_INCLUDE_PATH", pattern, 1);
    copyTemplates();
    errlogSetConsole(0);
    devAsynRegister();
    fuzzPort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (!staysInDirectory(input)) {
        return -1;
    }
    std::istringstream lines(input);
    std::string macros;
    std::getline(lines, macros);
    std::vector<std::string> files(1);
    for (std::string line; std::getline(lines, line);) {
        if (line == "---") {
            files.emplace_back();
        } else {
            files.back() += line + "\n";
        }
    }
    for (size_t i = 0; i < inputNames.size(); ++i) {
        writeFile(inputNames[i], i < files.size() ? files[i] : std::string());
    }

    if (dbLoadRecords(pathOf(inputNames[0]).c_str(), macros.c_str()) == 0) {
        FUZZ_CHECK(iocInit() == 0, "iocInit runs once after a load");
        exerciseRecords();
    }
    dbTest::reset();
    return 0;
}
