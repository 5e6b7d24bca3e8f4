/*
 * Provides the shell's built-in commands: help, exit, sleeping, and setting or showing environment
 * variables. Each one is a definition that describes its arguments and a function that receives
 * the converted values; all() pairs them for the shell to register. The help command reaches back
 * into the shell through commands(), and the exit command through requestExit().
 */
#include "iocshBuiltins.h"

#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "epicsThread.h"

extern char** environ;

namespace iocshBuiltins {
namespace {

const iocshArg helpArg0 = {"[command ...]", iocshArgArgv};
const iocshArg* const helpArgs[] = {&helpArg0};
const iocshFuncDef helpDef = {"help", 1, helpArgs,
                              "With no arguments, lists the commands; otherwise shows the\n"
                              "arguments of each command that matches a pattern.\n"};

const iocshFuncDef exitDef = {"exit", 0, nullptr, "Ends the script or session.\n"};

const iocshArg envSetArg0 = {"name", iocshArgString};
const iocshArg envSetArg1 = {"value", iocshArgString};
const iocshArg* const envSetArgs[] = {&envSetArg0, &envSetArg1};
const iocshFuncDef envSetDef = {"epicsEnvSet", 2, envSetArgs,
                                "Sets an environment variable, also used as a macro.\n"};

const iocshArg envShowArg0 = {"[name]", iocshArgString};
const iocshArg* const envShowArgs[] = {&envShowArg0};
const iocshFuncDef envShowDef = {"epicsEnvShow", 1, envShowArgs,
                                 "Shows one or all environment variables.\n"};

const iocshArg sleepArg0 = {"seconds", iocshArgDouble};
const iocshArg* const sleepArgs[] = {&sleepArg0};
const iocshFuncDef sleepDef = {"epicsThreadSleep", 1, sleepArgs,
                               "Pauses the shell for a number of seconds.\n"};

// Argument names that contain a blank are quoted, so a command dbl with the arguments "record
// type" and "fields" is shown as: dbl 'record type' fields.
void showUsage(const iocshFuncDef* def) {
    std::string line = def->name;
    for (int i = 0; i < def->nargs; ++i) {
        const char* name = def->arg[i]->name != nullptr ? def->arg[i]->name : "";
        line += std::strchr(name, ' ') != nullptr ? " '" + std::string(name) + "'"
                                                  : " " + std::string(name);
    }
    std::printf("\n%s\n", line.c_str());
    if (def->usage != nullptr) {
        std::printf("%s", def->usage);
    }
}

void listCommands() {
    const auto all = commands();
    size_t width = 0;
    for (const iocshFuncDef* def : all) {
        width = std::max(width, std::strlen(def->name));
    }
    // Leaves two blanks between columns. If epicsThreadSleep, with 16 characters, is the longest
    // name, the width is 18 and 80 / 18 puts 4 names on a line.
    width += 2;
    // Names too wide for 80 columns get a line each; a quotient of 0 would make the remainder
    // below divide by zero.
    const size_t perLine = width < 80 ? 80 / width : 1;
    std::printf("Type 'help <command>' to see the arguments of <command>.\n");
    for (size_t i = 0; i < all.size(); ++i) {
        const bool lineEnds = (i + 1) % perLine == 0 || i + 1 == all.size();
        // The last name on a line is printed with width 0, which leaves no trailing blanks.
        std::printf("%-*s%s", lineEnds ? 0 : static_cast<int>(width), all[i]->name,
                    lineEnds ? "\n" : "");
    }
}

void helpCall(const iocshArgBuf* args) {
    const int ac = args[0].aval.ac;
    char** av = args[0].aval.av;
    // av[0] is the name of the command itself, so a count of 1 means that no pattern was given.
    if (ac <= 1) {
        listCommands();
        return;
    }
    for (int i = 1; i < ac; ++i) {
        bool matched = false;
        // The search goes on after a match, since a pattern such as epics* can fit several
        // commands.
        for (const iocshFuncDef* def : commands()) {
            if (::fnmatch(av[i], def->name, 0) == 0) {
                showUsage(def);
                matched = true;
            }
        }
        if (!matched) {
            std::printf("No command matches %s\n", av[i]);
        }
    }
}

void exitCall(const iocshArgBuf*) {
    requestExit();
}

void envSetCall(const iocshArgBuf* args) {
    const char* name = args[0].sval;
    // Without a value the variable is set to an empty string, not removed.
    const char* value = args[1].sval != nullptr ? args[1].sval : "";
    // setenv rejects an empty name or one with '=', so these get the usage line instead.
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
        std::fprintf(stderr, "Usage: epicsEnvSet \"name\", \"value\"\n");
        return;
    }
    if (::setenv(name, value, 1) != 0) {
        std::fprintf(stderr, "epicsEnvSet: cannot set %s\n", name);
    }
}

void envShowCall(const iocshArgBuf* args) {
    const char* name = args[0].sval;
    if (name == nullptr) {
        // The environment array ends with a null entry.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::printf("%s\n", *entry);
        }
        return;
    }
    const char* value = std::getenv(name);
    if (value == nullptr) {
        std::printf("%s is not an environment variable.\n", name);
    } else {
        std::printf("%s=%s\n", name, value);
    }
}

// With the time left out dval is 0.0, for which epicsThreadSleep only yields.
void sleepCall(const iocshArgBuf* args) {
    epicsThreadSleep(args[0].dval);
}

}  // namespace

// Called while the shell holds its registry mutex, so it must not call commands(), which takes the
// same one.
std::vector<Builtin> all() {
    return {{&helpDef, helpCall},
            {&exitDef, exitCall},
            {&envSetDef, envSetCall},
            {&envShowDef, envShowCall},
            {&sleepDef, sleepCall}};
}

}  // namespace iocshBuiltins
