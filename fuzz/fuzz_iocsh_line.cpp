/* The IOC shell's handling of a line: macro expansion from the environment, the split into
   words and, for the two commands registered here, the conversion of the words into the
   typed arguments a command receives. One input is a script: one line per line. */

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include "fuzzCheck.h"
#include "iocsh.h"
#include "iocshParse.h"

namespace {

const iocshArg intArg = {"int", iocshArgInt};
const iocshArg doubleArg = {"double", iocshArgDouble};
const iocshArg stringArg = {"string", iocshArgString};
const iocshArg* const typedArgs[] = {&intArg, &doubleArg, &stringArg, &intArg};
// The argument order fixes the indexes typedCall uses: args[0] and args[3] are the ints, args[1]
// the double and args[2] the string.
const iocshFuncDef typedDef = {"fuzzTyped", 4, typedArgs};

const iocshArg argvArg = {"words", iocshArgArgv};
const iocshArg* const argvArgs[] = {&stringArg, &argvArg};
const iocshFuncDef argvDef = {"fuzzArgv", 2, argvArgs};

/* Reads every byte a command was given, so that the sanitizer sees a bad pointer. */
size_t touch(const char* text) {
    // strlen reads up to the terminating null byte, so an unterminated word is overrun here. A
    // null pointer counts as 0 and is not a failure.
    return text == nullptr ? 0 : strlen(text);
}

// Volatile, so that the compiler has to keep the sums and with them the reads that produce them.
volatile size_t touched = 0;

void typedCall(const iocshArgBuf* args) {
    touched = touched + touch(args[2].sval) + static_cast<size_t>(args[0].ival != args[3].ival);
}

void argvCall(const iocshArgBuf* args) {
    const int count = args[1].aval.ac;
    char** words = args[1].aval.av;
    // The count is tested first because words[0] may be read only when there is at least one word.
    FUZZ_CHECK(count >= 1 && strcmp(words[0], "fuzzArgv") == 0, "argv starts with the command");
    FUZZ_CHECK(words[count] == nullptr, "argv ends with a null pointer");
    for (int i = 0; i < count; ++i) {
        touched = touched + touch(words[i]);
    }
    touched = touched + touch(args[0].sval);
}

bool isOwnCommand(const std::string& word) {
    return word == typedDef.name || word == argvDef.name;
}

void checkLine(const std::string& line) {
    std::string expanded;
    const bool whole = iocshParse::expandMacros(line, &expanded);
    if (line.find('$') == std::string::npos) {
        FUZZ_CHECK(whole && expanded == line, "a line without a macro reference stays as it is");
    }
    if (!whole) {
        return;
    }
    const iocshParse::Words parsed = iocshParse::splitWords(expanded);
    // Both may be empty, as for a line that expands to nothing; only an error together with words
    // fails.
    FUZZ_CHECK(parsed.error.empty() || parsed.words.empty(), "a refused line has no words");

    const size_t start = expanded.find_first_not_of(" \t\r\n");
    // The test for npos comes first, since it guards the index into expanded. A leading '<' would
    // make the shell read commands from a file, so such lines are not run. The '#' is looked for
    // in the unexpanded line, where the caller guarantees a character that is not blank.
    const bool runnable = start != std::string::npos && expanded[start] != '<' &&
                          line[line.find_first_not_of(" \t\r\n")] != '#';
    if (runnable && !parsed.words.empty() && isOwnCommand(parsed.words[0])) {
        // Gets the original line because iocshCmd expands macros itself; the expanded text would
        // go through expansion twice.
        iocshCmd(line.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // SELF refers to itself, PING and PONG to each other, and OPEN lacks its closing parenthesis.
    // QUOTED and ARGS bring quotes, commas and spaces into the line before it is split.
    const char* const environment[][2] = {
        {"PREFIX", "TVX:"},     {"PORT", "TVX1"},
        {"TOP", "/opt/talvix"}, {"EMPTY", ""},
        {"SELF", "$(SELF)"},    {"PING", "$(PONG)"},
        {"PONG", "${PING}"},    {"BOTH", "$(PREFIX)$(PORT)"},
        {"WHICH", "PORT"},      {"QUOTED", "\"a, b\""},
        {"OPEN", "$(PORT"},     {"ARGS", "1, 2.5, 'x y'"},
    };
    for (const auto& variable : environment) {
        setenv(variable[0], variable[1], 1);
    }
    iocshRegister(&typedDef, typedCall);
    iocshRegister(&argvDef, argvCall);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(script, line);) {
        // checkLine indexes the first character that is not blank without testing for npos, so
        // blank lines must stop here.
        if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
            checkLine(line);
        }
    }
    return 0;
}
