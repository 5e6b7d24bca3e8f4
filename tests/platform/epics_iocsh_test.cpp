/*
 * Drives the IOC shell through single lines, script files, standard input and its help output. Two
 * registered test commands store the arguments they receive in shared variables, and the tests
 * compare these with what the line should have produced. Since those variables and the environment
 * last for the whole process, the fixture clears the recorded calls before each test, and tests
 * unset the macros they define. Scripts live in a directory made for each test and removed after
 * it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "iocsh.h"

namespace {

// What the test command received, per call.
struct Call {
    int i;
    double d;
    // An empty optional means that the argument was missing, which differs from an empty string
    // given in quotes.
    std::optional<std::string> s1;
    std::optional<std::string> s2;
};

// The shell passes a command only its arguments, so the record has to be reachable without a
// pointer to the test.
std::vector<Call>& calls() {
    static std::vector<Call> all;
    return all;
}

std::optional<std::string> text(const char* s) {
    return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}

const iocshArg argInt = {"count", iocshArgInt};
const iocshArg argDouble = {"seconds", iocshArgDouble};
const iocshArg argFirst = {"first name", iocshArgString};
const iocshArg argSecond = {"second", iocshArgString};
const iocshArg* const tstArgs[] = {&argInt, &argDouble, &argFirst, &argSecond};
// The count must equal the length of tstArgs, and tstCall reads the arguments by the same
// positions.
const iocshFuncDef tstDef = {"tstArgs", 4, tstArgs};

// iocshArgBuf is a union, so the member read for each argument has to match the type declared for
// it in tstArgs.
void tstCall(const iocshArgBuf* args) {
    calls().push_back({args[0].ival, args[1].dval, text(args[2].sval), text(args[3].sval)});
}

const iocshArg argWords = {"words", iocshArgArgv};
const iocshArg* const tstArgvArgs[] = {&argWords};
const iocshFuncDef tstArgvDef = {"tstArgv", 1, tstArgvArgs, "Collects its words.\n"};
std::vector<std::string> argvWords;

void tstArgvCall(const iocshArgBuf* args) {
    // The words include the name of the command itself as the first one.
    argvWords.assign(args[0].aval.av, args[0].aval.av + args[0].aval.ac);
}

class Iocsh : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        iocshRegister(&tstDef, tstCall);
        iocshRegister(&tstArgvDef, tstArgvCall);
    }
    void SetUp() override {
        calls().clear();
        setenv("TST_A", "hello", 1);
        unsetenv("TST_UNSET");
        // The process id and the test name keep tests that run at the same time from sharing a
        // directory.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("iocsh_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string writeScript(const std::string& name, const std::string& content) {
        const std::string path = (dir / name).string();
        // The temporary stream is closed at the end of this statement, so the content is written
        // before the path is used.
        std::ofstream(path) << content;
        return path;
    }

    std::filesystem::path dir;
};

struct ParseCase {
    const char* line;
    bool runs;
    // Ignored when runs is false.
    Call expected;
};

// Numbers follow C notation: 0x10 gives 16 and 010 gives 8. Missing numbers become 0 and missing
// strings stay null. Several separators in a row count as one, so "010,,1" yields 8 and 1. Inside
// quotes \t becomes a tab, while \x41 is not read as a character code and gives x41. Single quotes
// keep macros unexpanded, and an undefined macro without a default stays as written. In the nested
// case the inner macro falls back to TST_A, whose value is hello; with TST_NONE the outer default
// z applies.
const ParseCase parseCases[] = {
    {"tstArgs 1 2.5 abc def", true, {1, 2.5, "abc", "def"}},
    {"tstArgs(0x10, -1e3, \"a, b c\", 'x\"y')", true, {16, -1000.0, "a, b c", "x\"y"}},
    {"   tstArgs 010,,1 \"\"", true, {8, 1.0, "", std::nullopt}},
    {"tstArgs 7", true, {7, 0.0, std::nullopt, std::nullopt}},
    {"tstArgs", true, {0, 0.0, std::nullopt, std::nullopt}},
    {"tstArgs 1 2 \"tab\\there\\\"q\\\"\" \\x41", true, {1, 2.0, "tab\there\"q\"", "x41"}},
    {"tstArgs 1 2 a b extra more", true, {1, 2.0, "a", "b"}},
    {"tstArgs 1 2 $(TST_A) ${TST_A}", true, {1, 2.0, "hello", "hello"}},
    {"tstArgs 1 2 $(TST_UNSET=dflt) \"$(TST_A) x\"", true, {1, 2.0, "dflt", "hello x"}},
    {"tstArgs 1 2 '$(TST_A)' ${TST_UNSET=$(TST_A)}", true, {1, 2.0, "$(TST_A)", "hello"}},
    {"tstArgs 1 2 \"$(TST_UNSET)\"", true, {1, 2.0, "$(TST_UNSET)", std::nullopt}},
    // The name of a macro may itself be a macro with a default.
    {"tstArgs 1 2 $($(TST_UNSET=TST_A)=z) $($(TST_UNSET=TST_NONE)=z)",
     true,
     {1, 2.0, "hello", "z"}},
    {"tstArgs abc", false, {}},
    {"tstArgs 12x", false, {}},
    {"tstArgs 1 fast", false, {}},
    {"tstArgs 1 2 \"unterminated", false, {}},
    {"# tstArgs 1", false, {}},
    {"", false, {}},
};

TEST_F(Iocsh, ParsesArgumentsAsTheRealShell) {
    for (const ParseCase& c : parseCases) {
        // SetUp clears the record only once per test, not once per row.
        calls().clear();
        const int status = iocshCmd(c.line);
        if (!c.runs) {
            // The status is not compared here because it differs among these rows: a comment
            // succeeds, a bad argument does not.
            EXPECT_TRUE(calls().empty()) << c.line;
            continue;
        }
        EXPECT_EQ(status, 0) << c.line;
        ASSERT_EQ(calls().size(), 1u) << c.line;
        const Call& got = calls()[0];
        EXPECT_EQ(got.i, c.expected.i) << c.line;
        // Exact comparison works because the expected values, such as 2.5 and -1000, have exact
        // binary forms.
        EXPECT_EQ(got.d, c.expected.d) << c.line;
        EXPECT_EQ(got.s1, c.expected.s1) << c.line;
        EXPECT_EQ(got.s2, c.expected.s2) << c.line;
    }
}

TEST_F(Iocsh, ReportsFailuresInItsStatus) {
    EXPECT_NE(iocshCmd("noSuchCommand 1 2"), 0);
    EXPECT_NE(iocshCmd("tstArgs notAnInteger"), 0);
    EXPECT_NE(iocshCmd("tstArgs 1 2 'open"), 0);
    EXPECT_EQ(iocshCmd("# only a comment"), 0);
    // A null line counts as nothing to do, not as a failure.
    EXPECT_EQ(iocshCmd(nullptr), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Iocsh, EpicsEnvSetDefinesMacros) {
    ASSERT_EQ(iocshCmd("epicsEnvSet(\"TST_B\", \"v 1\")"), 0);
    EXPECT_STREQ(getenv("TST_B"), "v 1");
    // A macro's value is not quoted: unquoted it splits into words.
    ASSERT_EQ(iocshCmd("tstArgs 1 2 \"$(TST_B)\" $(TST_B)"), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].s1, "v 1");
    // Unquoted, the value gives the words v and 1. The first fills the last argument, and the
    // second is surplus and dropped.
    EXPECT_EQ(calls()[0].s2, "v");
    unsetenv("TST_B");
}

TEST_F(Iocsh, LineWhoseMacrosMultiplyBeyondTheExpanderBoundsIsRefused) {
    // Each macro refers eight times to the next: $(TST_M0) asks for 8^9 references.
    const int levels = 9;
    // Level n refers to level n + 1, up to level 9.
    for (int level = 0; level < levels; ++level) {
        std::string value;
        for (int reference = 0; reference < 8; ++reference) {
            value += "$(TST_M" + std::to_string(level + 1) + ")";
        }
        setenv(("TST_M" + std::to_string(level)).c_str(), value.c_str(), 1);
    }
    setenv(("TST_M" + std::to_string(levels)).c_str(), "", 1);
    // 8^9 is 134217728 references, so the line has to be refused before it is fully expanded, and
    // the command must not run.
    EXPECT_NE(iocshCmd("tstArgs 1 2 $(TST_M0)"), 0);
    EXPECT_TRUE(calls().empty());
    // Three levels remain below TST_M6, which makes 512 references and stays within the bounds.
    EXPECT_EQ(iocshCmd("tstArgs 1 2 $(TST_M6)"), 0) << "8^3 references";
    for (int level = 0; level <= levels; ++level) {
        unsetenv(("TST_M" + std::to_string(level)).c_str());
    }
}

TEST_F(Iocsh, ArgvCommandsGetTheirWords) {
    ASSERT_EQ(iocshCmd("tstArgv a \"b c\" 3"), 0);
    EXPECT_EQ(argvWords, (std::vector<std::string>{"tstArgv", "a", "b c", "3"}));
}

TEST_F(Iocsh, ScriptRunsLineByLineUntilExit) {
    // The line ending in \r\n must still give the integer 5, and the sleep and the blank line must
    // not end the script. The last command comes after exit, so only one call is recorded.
    const std::string path = writeScript("st.cmd",
                                         "# a start-up script\n"
                                         "epicsEnvSet TST_C 5\n"
                                         "tstArgs $(TST_C)\r\n"
                                         "epicsThreadSleep 0.001\n"
                                         "\n"
                                         "exit\n"
                                         "tstArgs 99\n");
    EXPECT_EQ(iocsh(path.c_str()), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].i, 5);
    unsetenv("TST_C");
}

TEST_F(Iocsh, ScriptEchoesCommentsAsTheyStandAndCommandsExpanded) {
    setenv("TST_E", "7", 1);
    setenv("TST_HASH", "# from a macro", 1);
    // A line starting with #- is silent even when indented. Commands are echoed after expansion,
    // so $(TST_E) shows as 7. The last line becomes a comment only through its macro; it is echoed
    // in its expanded form and runs nothing.
    const std::string path = writeScript("echo.cmd",
                                         "# shown\n"
                                         "#- not shown\n"
                                         "  #- not shown either\n"
                                         "tstArgs $(TST_E)\n"
                                         "\n"
                                         "$(TST_HASH)\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(iocsh(path.c_str()), 0);
    EXPECT_EQ("# shown\ntstArgs 7\n# from a macro\n", ::testing::internal::GetCapturedStdout());
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].i, 7);
    unsetenv("TST_E");
    unsetenv("TST_HASH");
}

TEST_F(Iocsh, ScriptGoesOnAfterAFailedLineAndReportsIt) {
    const std::string path = writeScript("bad.cmd", "noSuchCommand\ntstArgs 2\n");
    // The second line succeeds, yet the status still tells of the first one's failure.
    EXPECT_NE(iocsh(path.c_str()), 0);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].i, 2);
    EXPECT_NE(iocsh((dir / "missing.cmd").string().c_str()), 0);
}

TEST_F(Iocsh, IncludedScriptsRun) {
    // exit ends only the script that contains it: inner stops after 1, and outer carries on with
    // 3.
    const std::string inner = writeScript("inner.cmd", "tstArgs 1\nexit\ntstArgs 2\n");
    const std::string outer = writeScript("outer.cmd", "< " + inner + "\ntstArgs 3\n");
    EXPECT_EQ(iocsh(outer.c_str()), 0);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].i, 1);
    EXPECT_EQ(calls()[1].i, 3);
}

TEST_F(Iocsh, ScriptThatIncludesItselfStops) {
    // The path is needed before the file exists because the script's content names it.
    const std::string path = (dir / "loop.cmd").string();
    writeScript("loop.cmd", "tstArgs 1\n< " + path + "\n");
    EXPECT_NE(iocsh(path.c_str()), 0);
    // The script does run again inside itself before the shell gives up, so nesting is limited,
    // not forbidden.
    EXPECT_GT(calls().size(), 1u);
}

TEST_F(Iocsh, InteractiveSessionReadsStandardInputUntilExitOrEnd) {
    std::istringstream session("tstArgs 4\nexit\ntstArgs 5\n");
    std::streambuf* original = std::cin.rdbuf(session.rdbuf());
    const int stoppedByExit = iocsh(nullptr);
    std::istringstream ended("tstArgs 6\n");
    // Setting a buffer also clears the state flags of cin, so the second session starts with a
    // good stream.
    std::cin.rdbuf(ended.rdbuf());
    const int stoppedByEnd = iocsh(nullptr);
    // The original buffer is put back before any check and before the local streams are destroyed,
    // since cin would otherwise point into a dead object. This also clears the end of input
    // reached above.
    std::cin.rdbuf(original);
    EXPECT_EQ(stoppedByExit, 0);
    EXPECT_EQ(stoppedByEnd, 0);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[0].i, 4);
    EXPECT_EQ(calls()[1].i, 6);
}

TEST_F(Iocsh, HelpListsCommandsAndShowsArguments) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(iocshCmd("help"), 0);
    const std::string list = ::testing::internal::GetCapturedStdout();
    for (const char* name : {"tstArgs", "epicsEnvSet", "exit", "help", "epicsThreadSleep"}) {
        EXPECT_NE(list.find(name), std::string::npos) << name;
    }
    ::testing::internal::CaptureStdout();
    // The pattern matches both tstArgs and tstArgv.
    EXPECT_EQ(iocshCmd("help tstArg*"), 0);
    const std::string usage = ::testing::internal::GetCapturedStdout();
    // The argument name with a space is shown in quotes so that it reads as one argument.
    EXPECT_NE(usage.find("tstArgs count seconds 'first name' second"), std::string::npos) << usage;
    EXPECT_NE(usage.find("tstArgv words"), std::string::npos) << usage;
    EXPECT_NE(usage.find("Collects its words."), std::string::npos) << usage;
}

TEST_F(Iocsh, RegisteringANameAgainReplacesTheCommand) {
    static int replaced = 0;
    // Static because the command stays registered after the test returns.
    static const iocshFuncDef other = {"tstReplace", 0, nullptr};
    // Only a lambda without captures converts to the plain function pointer wanted here, so the
    // result goes into a static variable.
    iocshRegister(&other, [](const iocshArgBuf*) { replaced = 1; });
    iocshRegister(&other, [](const iocshArgBuf*) { replaced = 2; });
    EXPECT_EQ(iocshCmd("tstReplace"), 0);
    EXPECT_EQ(replaced, 2);
    // Neither half of a registration may be null. Both calls are ignored, and the command
    // registered before them still runs.
    iocshRegister(nullptr, tstCall);
    iocshRegister(&other, nullptr);
    EXPECT_EQ(iocshCmd("tstReplace"), 0);
}

}  // namespace
