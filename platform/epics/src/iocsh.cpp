/*
 * Runs shell commands from scripts, strings, a terminal or standard input. Each source feeds
 * runLines, which hands its lines one by one to runLine. That expands macros, splits the words and
 * either runs an included script one level deeper or looks up the command and lets call convert
 * its arguments and run it. The registry is shared by all threads under a mutex, while the exit
 * flag belongs to one thread.
 */
#include "iocsh.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "iocshBuiltins.h"
#include "iocshParse.h"
#include "neverDestroyed.h"

namespace {

// Points at the registered definition without copying it, so the definition must stay alive as
// long as it is registered.
struct Command {
    const iocshFuncDef* def;
    iocshCallFunc func;
};

// The registry and the strings are never destroyed: objects of static storage may register or
// run commands from their destructors.
std::mutex& registryMutex() {
    static NeverDestroyed<std::mutex> mutex;
    return mutex.get();
}

std::map<std::string, Command>& registry() {
    static NeverDestroyed<std::map<std::string, Command>> commands;
    return commands.get();
}

// Strings of iocshArgPersistentString arguments live as long as the process.
std::deque<std::string>& persistentStrings() {
    static NeverDestroyed<std::deque<std::string>> strings;
    return strings.get();
}

// Set by the exit command; ends the script or session that runs on this thread.
thread_local bool exitRequested = false;

// The script given to iocsh has depth 0 and depth 20 still runs, so a script that includes itself
// once is run 21 times before the refusal.
const int maxIncludeDepth = 20;

// Built-ins go in first, so that a later iocshRegister of the same name replaces them.
void registerBuiltinsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> lock(registryMutex());
        for (const iocshBuiltins::Builtin& builtin : iocshBuiltins::all()) {
            registry()[builtin.def->name] = Command{builtin.def, builtin.func};
        }
    });
}

// Hands out a copy, so that the lock is released before the command runs: a command may itself
// register or run commands, and the mutex is not recursive.
bool lookup(const std::string& name, Command* command) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto found = registry().find(name);
    if (found == registry().end()) {
        return false;
    }
    *command = found->second;
    return true;
}

// Base 0 takes decimal, hexadecimal and octal words: 0x10 gives 16 and 010 gives 8.
bool convertInt(const std::string& word, int* value) {
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(word.c_str(), &end, 0);
    // An empty word also leaves end at a terminator, so it needs its own test. "12x" stops at the
    // x and is refused.
    if (word.empty() || *end != '\0') {
        std::fprintf(stderr, "Illegal integer `%s'\n", word.c_str());
        return false;
    }
    // The upper limit is that of an unsigned 32-bit value, so 0xFFFFFFFF is accepted and the cast
    // turns it into -1.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > UINT32_MAX) {
        std::fprintf(stderr, "Integer `%s' out of range\n", word.c_str());
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// The whole word must parse, as in convertInt; on refusal the value is left as it was.
bool convertDouble(const std::string& word, double* value) {
    char* end = nullptr;
    const double parsed = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0') {
        std::fprintf(stderr, "Illegal double `%s'\n", word.c_str());
        return false;
    }
    *value = parsed;
    return true;
}

// Runs a command with its words; false when an argument is refused.
bool call(const Command& command, std::vector<std::string>& words) {
    const int nargs = command.def->nargs > 0 ? command.def->nargs : 0;
    // The spare element gives even a command without arguments a valid pointer.
    std::vector<iocshArgBuf> buffers(static_cast<size_t>(nargs) + 1);
    std::vector<char*> argv;
    for (int i = 0; i < nargs; ++i) {
        const size_t w = static_cast<size_t>(i) + 1;
        const bool present = w < words.size();
        iocshArgBuf& buffer = buffers[static_cast<size_t>(i)];
        // Missing words become 0, 0.0 or null. Words beyond the declared count are ignored unless
        // an iocshArgArgv argument collects them.
        switch (command.def->arg[i]->type) {
            case iocshArgInt:
                buffer.ival = 0;
                if (present && !convertInt(words[w], &buffer.ival)) {
                    return false;
                }
                break;
            case iocshArgDouble:
                buffer.dval = 0.0;
                if (present && !convertDouble(words[w], &buffer.dval)) {
                    return false;
                }
                break;
            case iocshArgString:
                // Points into words, so the text is valid only until the command returns. A
                // command that keeps the pointer needs iocshArgPersistentString instead.
                buffer.sval = present ? &words[w][0] : nullptr;
                break;
            case iocshArgPersistentString:
                buffer.sval = nullptr;
                if (present) {
                    std::lock_guard<std::mutex> lock(registryMutex());
                    // A deque does not move its elements on push_back, so pointers handed to
                    // earlier commands stay valid.
                    persistentStrings().push_back(words[w]);
                    buffer.sval = &persistentStrings().back()[0];
                }
                break;
            case iocshArgPdbbase:
                buffer.vval = nullptr;
                break;
            case iocshArgArgv:
                // Laid out like the argv of main: "help a b" gives ac 3 and av "help", "a", "b",
                // followed by a null that ac does not count.
                argv.push_back(&words[0][0]);
                for (size_t rest = w; rest < words.size(); ++rest) {
                    argv.push_back(&words[rest][0]);
                }
                buffer.aval.ac = static_cast<int>(argv.size());
                argv.push_back(nullptr);
                buffer.aval.av = argv.data();
                // The remaining words are used up, so this ends the loop over the arguments.
                i = nargs;
                break;
        }
    }
    command.func(buffers.data());
    return true;
}

// Declared early because runLine and runScript call each other through included files.
int runScript(const char* pathname, int depth);

// Prints a script's line unless it is empty or a comment that starts with "#-".
void echoLine(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t\r\n");
    // A line of blanks only is not empty in this sense and is still printed.
    if (line.empty() || (start != std::string::npos && line.compare(start, 2, "#-") == 0)) {
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs one line, echoed first when it comes from a script: a comment as it stands, any other
// line with its macros expanded. 0 on success.
int runLine(const std::string& rawLine, int depth, bool echo) {
    const size_t rawStart = rawLine.find_first_not_of(" \t\r\n");
    // Comments are recognised before expansion, so a macro in a comment that cannot be expanded
    // does not fail the line.
    if (rawStart != std::string::npos && rawLine[rawStart] == '#') {
        if (echo) {
            echoLine(rawLine);
        }
        return 0;
    }
    std::string expanded;
    if (!iocshParse::expandMacros(rawLine, &expanded)) {
        return -1;
    }
    if (echo) {
        echoLine(expanded);
    }
    // Tested again, as expansion can leave nothing or bring a '#' to the front.
    const size_t start = expanded.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || expanded[start] == '#') {
        return 0;
    }
    const std::string line = expanded.substr(start);
    // After a leading '<' the rest is split into words, and the first one is the file to run.
    const bool include = line[0] == '<';
    iocshParse::Words parsed = iocshParse::splitWords(include ? line.substr(1) : line);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return -1;
    }
    if (parsed.words.empty()) {
        if (include) {
            std::fprintf(stderr, "Illegal input redirection: no file name\n");
            return -1;
        }
        return 0;
    }
    if (include) {
        return runScript(parsed.words[0].c_str(), depth + 1);
    }
    Command command{};
    if (!lookup(parsed.words[0], &command)) {
        std::fprintf(stderr, "Command %s not found.\n", parsed.words[0].c_str());
        return -1;
    }
    return call(command, parsed.words) ? 0 : -1;
}

// Runs the lines readLine gives until it has none or exit; nonzero when any line failed.
template <typename ReadLine>
int runLines(ReadLine readLine, bool echo, int depth) {
    int status = 0;
    std::string line;
    // Saved and restored so that an exit inside an included script ends only that script and the
    // outer one goes on.
    const bool exitedBefore = exitRequested;
    exitRequested = false;
    while (!exitRequested && readLine(&line)) {
        // getline leaves the carriage return of a CRLF line ending in place.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A failing line is remembered in the status but does not stop the lines after it.
        if (runLine(line, depth, echo) != 0) {
            status = -1;
        }
        std::fflush(stdout);
    }
    exitRequested = exitedBefore;
    return status;
}

// Runs lines from a stream until its end or exit; nonzero when any line failed.
int runStream(std::istream& input, bool echo, const char* prompt, int depth) {
    return runLines(
        [&](std::string* line) {
            if (prompt != nullptr) {
                std::fputs(prompt, stdout);
                std::fflush(stdout);
            }
            return static_cast<bool>(std::getline(input, *line));
        },
        echo, depth);
}

// The history of the terminal session: read from EPICS_IOCSH_HISTFILE (".iocsh_history" when
// unset, none when empty, "~/" for the home directory) and written back at the end.
class TerminalHistory {
  public:
    TerminalHistory() {
        const char* file = std::getenv("EPICS_IOCSH_HISTFILE");
        _file = file != nullptr ? file : ".iocsh_history";
        const char* home = std::getenv("HOME");
        if (home != nullptr && _file.compare(0, 2, "~/") == 0) {
            // Only the "~" is cut off, so "~/hist" with HOME set to /home/user becomes
            // /home/user/hist.
            _file = std::string(home) + _file.substr(1);
        }
        using_history();
        if (!_file.empty()) {
            read_history(_file.c_str());
        }
        // Set after reading, so the limit also trims what the file held to its newest 1024
        // entries.
        stifle_history(maxHistoryLines);
    }
    // Runs when runTerminal returns, after end of input or an exit command.
    ~TerminalHistory() {
        if (!_file.empty()) {
            write_history(_file.c_str());
        }
    }
    TerminalHistory(const TerminalHistory&) = delete;
    TerminalHistory& operator=(const TerminalHistory&) = delete;

  private:
    static const int maxHistoryLines = 1024;
    std::string _file;
};

// An interactive session on a terminal: line editing and history through readline.
int runTerminal(const char* prompt) {
    TerminalHistory history;
    rl_readline_name = "iocsh";
    // By default readline completes file names on Tab; this makes the key insert a tab.
    rl_bind_key('\t', rl_insert);
    return runLines(
        [&](std::string* line) {
            // readline returns a line allocated with malloc, or null at end of input, hence
            // std::free as the deleter.
            std::unique_ptr<char, decltype(&std::free)> text(readline(prompt), &std::free);
            if (!text) {
                std::fputc('\n', stdout);
                return false;
            }
            if (text.get()[0] != '\0') {
                add_history(text.get());
            }
            *line = text.get();
            return true;
        },
        false, 0);
}

// The path is used as given, so a relative one starts from the working directory and not from the
// including script's.
int runScript(const char* pathname, int depth) {
    if (depth > maxIncludeDepth) {
        std::fprintf(stderr, "Scripts nested too deeply at %s\n", pathname);
        return -1;
    }
    std::ifstream file(pathname);
    if (!file) {
        std::fprintf(stderr, "Can't open %s: %s\n", pathname, std::strerror(errno));
        return -1;
    }
    return runStream(file, true, nullptr, depth);
}

}  // namespace

// Refuses a definition with gaps, since call and the help command follow def->arg[i] without a
// check. The last registration of a name wins.
void iocshRegister(const iocshFuncDef* piocshFuncDef, iocshCallFunc func) {
    if (piocshFuncDef == nullptr || piocshFuncDef->name == nullptr || func == nullptr) {
        std::fprintf(stderr, "iocshRegister: missing command name or function\n");
        return;
    }
    for (int i = 0; i < piocshFuncDef->nargs; ++i) {
        if (piocshFuncDef->arg == nullptr || piocshFuncDef->arg[i] == nullptr) {
            std::fprintf(stderr, "iocshRegister: %s: argument %d has no description\n",
                         piocshFuncDef->name, i + 1);
            return;
        }
    }
    // Must come before the lock, because it takes the same non-recursive mutex.
    registerBuiltinsOnce();
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[piocshFuncDef->name] = Command{piocshFuncDef, func};
}

// The string may hold several lines, which are not echoed. The result is nonzero if any line
// failed, and a null string counts as success.
int iocshCmd(const char* cmd) {
    if (cmd == nullptr) {
        return 0;
    }
    registerBuiltinsOnce();
    std::istringstream lines(cmd);
    return runStream(lines, false, nullptr, 0);
}

// Without a path, a terminal gets a prompt with line editing, while piped input is read without
// prompt or echo.
int iocsh(const char* pathname) {
    registerBuiltinsOnce();
    if (pathname != nullptr) {
        return runScript(pathname, 0);
    }
    if (::isatty(STDIN_FILENO)) {
        const char* prompt = std::getenv("IOCSH_PS1");
        return runTerminal(prompt != nullptr ? prompt : "epics> ");
    }
    return runStream(std::cin, false, nullptr, 0);
}

namespace iocshBuiltins {

// Takes effect before the next line is read, in the innermost runLines of this thread.
void requestExit() {
    exitRequested = true;
}

// The result is sorted by name, as the registry is a map.
std::vector<const iocshFuncDef*> commands() {
    registerBuiltinsOnce();
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<const iocshFuncDef*> all;
    for (const auto& entry : registry()) {
        all.push_back(entry.second.def);
    }
    return all;
}

}  // namespace iocshBuiltins
