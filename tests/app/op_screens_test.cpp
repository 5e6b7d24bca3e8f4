/* The operator screens in op/: every PV they name is a record of talvixGS.template (with the
   areaDetector templates it includes) of the kind the widget needs, and they show every record of
   the camera. */

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "dbLayer.h"
#include "dbLayerTest.h"
#include "devAsynSupport.h"

namespace {

namespace fs = std::filesystem;

// Reads operator screens of two formats into one common list of PVs with roles, and compares that
// list with the records loaded from the camera template. MEDM text goes through a block parser and
// Phoebus XML through libxml2; both give a Screen, whose error is set when something could not be
// placed. The suite loads the records once and shares them between its tests, under names that
// keep the macros unexpanded as the screens write them. The tests then check kinds, completeness
// and agreement of the two formats, and finally the readers themselves on short texts.
const fs::path top = fs::path(__FILE__).parent_path() / ".." / "..";
// Stays unexpanded: screen files hold these macros literally, and the loaded records are renamed
// to match.
const std::string prefix = "$(P)$(R)";
// Values for loading the template only; SetUpTestSuite swaps them back for the prefix in the
// record names.
const std::string testP = "SCREEN:";
const std::string testR = "cam1:";

enum class Role { Control, ReadBack };

/* One PV a screen names: a control writes it, a read-back shows it. */
struct ScreenPv {
    std::string name;
    Role role;
    // Tells the place in failure messages; it takes no part in comparisons.
    std::string where;

    // Leaves out where, so a set holds a PV once per role however many widgets name it, and
    // entries built with an empty where can be looked up. The same name as control and as
    // read-back makes two entries.
    bool operator<(const ScreenPv& other) const {
        return name != other.name ? name < other.name : role < other.role;
    }
};

/* The PVs of a screen, or the reason it cannot be read. */
struct Screen {
    std::vector<ScreenPv> pvs;
    // Empty when the screen was read in full. Otherwise it keeps the first problem found, and pvs
    // may hold only part of the screen.
    std::string error;
};

/* ----- MEDM: nested "name { key=value ... }" blocks ----- */

struct AdlBlock {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // A vector of the type being defined is allowed since C++17, as long as it is complete before
    // the members are used.
    std::vector<AdlBlock> children;
};

// Drops carriage returns as well, so files with Windows line ends parse alike. Text of blanks
// alone gives an empty string.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string unquote(const std::string& text) {
    // The length check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

bool parseAdl(const std::string& text, AdlBlock* root, std::string* error) {
    // The path from the root to the innermost open block. The root is never popped, so open.back()
    // is valid throughout.
    std::vector<AdlBlock*> open = {root};
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = trim(line);
        const std::string at = "line " + std::to_string(number) + ": ";
        if (line.empty()) {
            continue;
        }
        if (line == "}") {
            // With just the root left, this brace closes nothing.
            if (open.size() == 1) {
                *error = at + "} without a block";
                return false;
            }
            open.pop_back();
        } else if (line.back() == '{') {
            // Growing this vector may move the sibling blocks, but they are all closed by now, so
            // no pointer in open refers to them.
            open.back()->children.push_back(
                {unquote(trim(line.substr(0, line.size() - 1))), {}, {}});
            // The pointer is taken after the push, when the new block has its place; later lines
            // fill it there until its brace comes.
            open.push_back(&open.back()->children.back());
        } else if (line.find('=') != std::string::npos) {
            // Splits at the first equals sign, so a value may contain others: a="b=c" gives the
            // key a and the value b=c.
            const size_t equals = line.find('=');
            open.back()->attributes.emplace_back(trim(line.substr(0, equals)),
                                                 unquote(trim(line.substr(equals + 1))));
        } else if (open.back()->name != "colors") {
            *error = at + "neither a block nor key=value: " + line;
            // Bare lines are accepted within a colors block alone, where they are dropped;
            // anywhere else they stop the parse.
            return false;
        }
    }
    // At the end only the root may be left. For "menu {" without its brace the error names menu.
    if (open.size() != 1) {
        *error = "block " + open.back()->name + " is not closed";
        return false;
    }
    return true;
}

bool isAdlPvAttribute(const std::string& key) {
    // Wider than what collectAdlPvs can place: a key such as xdata is recognised here so that it
    // leads to an error there instead of being overlooked.
    static const std::set<std::string> keys = {"chan",    "chanB", "chanC",      "chanD",
                                               "xdata",   "ydata", "rdbk",       "ctrl",
                                               "trigger", "erase", "countPvName"};
    return keys.count(key) != 0;
}

/* PVs of a control block are written, those of monitor and dynamic attribute blocks shown. */
void collectAdlPvs(const AdlBlock& block, const std::string& widget, Screen* screen) {
    for (const auto& attribute : block.attributes) {
        if (!isAdlPvAttribute(attribute.first)) {
            continue;
        }
        // For a chan in the control block of a text entry this reads "text entry control.chan".
        const std::string where = widget + " " + block.name + "." + attribute.first;
        if (block.name == "control" && attribute.first == "chan") {
            screen->pvs.push_back({attribute.second, Role::Control, where});
        } else if (block.name == "monitor" && attribute.first == "chan") {
            screen->pvs.push_back({attribute.second, Role::ReadBack, where});
        } else if (block.name == "dynamic attribute") {
            // Every PV key of such a block is a read-back, not just chan, since it decides how the
            // widget looks.
            screen->pvs.push_back({attribute.second, Role::ReadBack, where});
        } else if (screen->error.empty()) {
            screen->error =
                "PV " + attribute.second + " in " + where + ", a place this test does not know";
        }
    }
    for (const AdlBlock& child : block.children) {
        // The root passes an empty widget name, so each outermost block gives its own name to
        // everything nested in it.
        collectAdlPvs(child, widget.empty() ? child.name : widget, screen);
    }
}

Screen readAdl(const std::string& text) {
    Screen screen;
    AdlBlock root;
    // After a failed parse no PVs are collected, since the tree may be cut short.
    if (parseAdl(text, &root, &screen.error)) {
        collectAdlPvs(root, "", &screen);
    }
    return screen;
}

/* ----- Phoebus: XML widgets with pv_name elements ----- */

Role bobWidgetRole(const std::string& type, bool* known) {
    static const std::set<std::string> controls = {
        "textentry", "combo",   "action_button", "bool_button",  "choice",    "radio",
        "checkbox",  "spinner", "scaledslider",  "slide_button", "scrollbar", "thumbwheel"};
    static const std::set<std::string> readBacks = {
        "textupdate", "led",         "multi_state_led", "byte_monitor", "meter",
        "tank",       "progressbar", "thermometer",     "image",        "xyplot"};
    *known = controls.count(type) != 0 || readBacks.count(type) != 0;
    // An unknown type also comes out as a read-back, so the role means something only when *known
    // is true.
    return controls.count(type) != 0 ? Role::Control : Role::ReadBack;
}

std::string nodeName(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

std::string attribute(xmlNode* node, const char* name) {
    // libxml2 returns a copy that the caller has to free, or null when the attribute is absent;
    // absent and empty both become an empty string.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    const std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string content(xmlNode* node) {
    // Gathers the text of the element and its descendants into a new string, which has to be freed
    // here.
    xmlChar* value = xmlNodeGetContent(node);
    const std::string text = value ? trim(reinterpret_cast<const char*>(value)) : "";
    xmlFree(value);
    return text;
}

/* A pv_name belongs to its widget, to a write_pv action (written) or to a rule (shown). */
void collectBobPvs(xmlNode* node, Screen* screen) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        // The text between tags and XML comments are nodes too and carry no PV.
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (nodeName(child) == "pv_name") {
            const std::string pv = content(child);
            const std::string parent = nodeName(node);
            // The type belongs to the parent, not to pv_name: "widget textupdate" or "action
            // write_pv", for example. A parent without a type leaves the part after the space
            // empty.
            const std::string where = parent + " " + attribute(node, "type");
            if (parent == "widget") {
                bool known = false;
                // For a PV directly in a widget the type alone decides between control and
                // read-back.
                const Role role = bobWidgetRole(attribute(node, "type"), &known);
                if (known) {
                    screen->pvs.push_back({pv, role, where});
                } else if (screen->error.empty()) {
                    screen->error = "PV " + pv + " on a widget this test does not know: " + where;
                }
            } else if (parent == "action" && attribute(node, "type") == "write_pv") {
                screen->pvs.push_back({pv, Role::Control, where});
            } else if (parent == "rule") {
                screen->pvs.push_back({pv, Role::ReadBack, where});
            } else if (screen->error.empty()) {
                screen->error = "PV " + pv + " in a place this test does not know: " + where;
            }
        }
        // Descends into every element, known or not, so a pv_name deep inside macros is still
        // found and reported.
        collectBobPvs(child, screen);
    }
}

Screen readBob(const std::string& text) {
    Screen screen;
    // Parses from memory with network access off and libxml2's own messages silenced; malformed
    // input shows up as a null document.
    xmlDoc* document =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "screen.bob", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) {
        screen.error = "not well-formed XML";
        return screen;
    }
    xmlNode* root = xmlDocGetRootElement(document);
    if (root == nullptr || nodeName(root) != "display") {
        screen.error = "the root element is not <display>";
    } else {
        // The PVs are copied into strings, so they outlive the document freed below.
        collectBobPvs(root, &screen);
    }
    xmlFreeDoc(document);
    return screen;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Screen readScreen(const fs::path& path) {
    const std::string text = readFile(path);
    // Every extension but .adl is read as XML, so a stray text file in the screen folders gives an
    // error instead of being skipped.
    return path.extension() == ".adl" ? readAdl(text) : readBob(text);
}

std::vector<fs::path> screenFiles() {
    std::vector<fs::path> files;
    for (const char* folder : {"op/adl", "op/bob"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(top / folder)) {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes the failure output the same from run
    // to run.
    std::sort(files.begin(), files.end());
    return files;
}

/* The records of one camera as an IOC loads them, by name with $(P)$(R) as it stands. */
class ScreensTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs before the template is loaded, once for the whole suite like the rest of this
        // function.
        devAsynRegister();
        const std::string path =
            (top / "Db").string() + ":" + (top / "platform" / "areaDetector" / "Db").string();
        // The template includes others, which are looked up along this colon-separated path.
        setenv("EPICS_DB_INCLUDE_PATH", path.c_str(), 1);
        const std::string macros = "P=" + testP + ",R=" + testR + ",PORT=SCREEN,ADDR=0,TIMEOUT=1";
        // A failure here returns at once and leaves records_ empty, which the first test asserts
        // against.
        ASSERT_EQ(dbLoadRecords("talvixGS.template", macros.c_str()), 0);
        for (const auto& record : dbTest::records()) {
            const std::string& name = record.first;
            if (name.rfind(testP + testR, 0) == 0) {
                // "SCREEN:cam1:Acquire" loses its first 7 + 5 characters and is stored as
                // "$(P)$(R)Acquire".
                records_[prefix + name.substr(testP.size() + testR.size())] = record.second;
            }
        }
        // Empties the shared record layer once the needed records are copied, so nothing loaded
        // here reaches other tests.
        dbTest::reset();
    }

    static bool isOutput(const dbTest::RecordKind& kind) {
        static const std::set<std::string> outputs = {"ao",        "bo",   "longout",   "mbbo",
                                                      "stringout", "busy", "mbboDirect"};
        // A waveform can go either way, so its device type decides: with asynOctetWrite it is
        // written, with any other it counts as a read-back.
        return outputs.count(kind.type) != 0 ||
               (kind.type == "waveform" && kind.dtyp == "asynOctetWrite");
    }

    static std::map<std::string, dbTest::RecordKind> records_;
};

std::map<std::string, dbTest::RecordKind> ScreensTest::records_;

TEST_F(ScreensTest, EveryPvIsARecordOfTheKindItsWidgetNeeds) {
    ASSERT_FALSE(records_.empty());
    const std::vector<fs::path> files = screenFiles();
    // Guards against empty folders, with which the loop below would pass without checking
    // anything.
    ASSERT_GE(files.size(), 2u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Screen screen = readScreen(file);
        ASSERT_EQ(screen.error, "");
        EXPECT_FALSE(screen.pvs.empty());
        for (const ScreenPv& pv : screen.pvs) {
            SCOPED_TRACE(pv.where + ": " + pv.name);
            // Fatal, like the lookup below: without the prefix the name cannot be in records_, and
            // this message tells the reason.
            ASSERT_EQ(pv.name.rfind(prefix, 0), 0u) << "names a PV without $(P)$(R)";
            const auto record = records_.find(pv.name);
            ASSERT_NE(record, records_.end()) << "no such record";
            // Holds in both directions: a control needs an output record, and a read-back must not
            // show one. A text entry on an input record fails, as does a text update on a
            // setpoint.
            EXPECT_EQ(isOutput(record->second), pv.role == Role::Control)
                << record->second.type << " shown by a "
                << (pv.role == Role::Control ? "control" : "read-back");
        }
    }
}

/* Every record of the camera's own and the standard setup an operator needs, as a control
   (output records) or a read-back (input records), on every screen. */
TEST_F(ScreensTest, EveryScreenShowsTheCameraAndTheStandardSetup) {
    std::set<ScreenPv> expected;
    for (const auto& record : records_) {
        // Records of the camera's own come from the template, so a new Tvx record is demanded on
        // every screen without a change here.
        if (record.first.rfind(prefix + "Tvx", 0) == 0) {
            expected.insert(
                {record.first, isOutput(record.second) ? Role::Control : Role::ReadBack, ""});
        }
    }
    for (const char* name : {"ImageMode", "NumImages", "MinX", "MinY", "SizeX", "SizeY", "BinX",
                             "BinY", "DataType", "Acquire", "AcquireTime"}) {
        // Each name stands for a pair: MinX requires a control of MinX and a read-back of
        // MinX_RBV.
        expected.insert({prefix + name, Role::Control, ""});
        expected.insert({prefix + name + "_RBV", Role::ReadBack, ""});
    }
    for (const char* name : {"DetectorState_RBV", "StatusMessage_RBV", "ArrayCounter_RBV",
                             "NumImagesCounter_RBV", "TemperatureActual"}) {
        expected.insert({prefix + name, Role::ReadBack, ""});
    }
    for (const fs::path& file : screenFiles()) {
        const Screen screen = readScreen(file);
        const std::set<ScreenPv> shown(screen.pvs.begin(), screen.pvs.end());
        for (const ScreenPv& pv : expected) {
            // The lookup includes the role, so a PV shown only by a widget of the other kind
            // counts as lacking.
            EXPECT_EQ(shown.count(pv), 1u)
                << file.filename().string() << " lacks "
                << (pv.role == Role::Control ? "a control of " : "a read-back of ") << pv.name;
        }
    }
}

TEST_F(ScreensTest, MedmAndPhoebusScreensShowTheSame) {
    const Screen medm = readScreen(top / "op" / "adl" / "talvixGS.adl");
    const Screen phoebus = readScreen(top / "op" / "bob" / "talvixGS.bob");
    const std::set<ScreenPv> medmPvs(medm.pvs.begin(), medm.pvs.end());
    const std::set<ScreenPv> phoebusPvs(phoebus.pvs.begin(), phoebus.pvs.end());
    std::vector<std::string> different;
    // Runs the comparison both ways, since one pass finds only what the second set lacks. The sets
    // are passed by address, which also tells below which screen is meant.
    for (const auto& [only, other] :
         {std::pair(&medmPvs, &phoebusPvs), std::pair(&phoebusPvs, &medmPvs)}) {
        for (const ScreenPv& pv : *only) {
            if (other->count(pv) == 0) {
                different.push_back((pv.role == Role::Control ? "control of " : "read-back of ") +
                                    pv.name +
                                    (only == &medmPvs ? " only in MEDM" : " only in Phoebus"));
            }
        }
    }
    // Differences are gathered first, so a single failure lists them all.
    EXPECT_TRUE(different.empty()) << ::testing::PrintToString(different);
}

/* The readers fail loudly instead of skipping what they cannot place. */
TEST(ScreenReaders, RefuseWhatTheyCannotRead) {
    struct Case {
        const char* what;
        bool medm;
        const char* text;
        const char* error;
    };
    // Each text has one fault, and error is a fragment of the message expected for it. The last
    // case hides a pv_name in macros, which shows that the walk reaches places it has no rule for.
    const Case cases[] = {
        {"unclosed block", true, "menu {\n\tcontrol {\n\t\tchan=\"$(P)$(R)X\"\n\t}\n",
         "is not closed"},
        {"stray brace", true, "}\n", "without a block"},
        {"stray text", true, "menu {\n\tchan\n}\n", "neither a block"},
        {"PV outside control/monitor", true, "menu {\n\tchan=\"$(P)$(R)X\"\n}\n", "does not know"},
        {"malformed XML", false, "<display><widget type=\"textupdate\"></display>", "well-formed"},
        {"unknown widget", false,
         "<display><widget type=\"gauge\"><pv_name>$(P)$(R)X</pv_name></widget></display>",
         "does not know"},
        {"pv_name in another place", false,
         "<display><widget type=\"label\"><macros><pv_name>$(P)$(R)X</pv_name></macros></widget>"
         "</display>",
         "does not know"},
    };
    for (const Case& c : cases) {
        const Screen screen = c.medm ? readAdl(c.text) : readBob(c.text);
        EXPECT_NE(screen.error.find(c.error), std::string::npos) << c.what << ": " << screen.error;
    }
    // Valid texts have to give the right roles too, or a reader that refuses everything would
    // pass. The PVs come in document order, so index 0 is the control.
    const Screen medm = readAdl(
        "\"text entry\" {\n\tcontrol {\n\t\tchan=\"$(P)$(R)A\"\n\t}\n}\n"
        "text {\n\t\"dynamic attribute\" {\n\t\tchan=\"$(P)$(R)B_RBV\"\n\t}\n}\n");
    ASSERT_EQ(medm.pvs.size(), 2u);
    EXPECT_EQ(medm.pvs[0].role, Role::Control);
    EXPECT_EQ(medm.pvs[1].role, Role::ReadBack);
    // The same pair in the other format: the role comes from the write_pv action and from the
    // rule, not from the type of the widget around them.
    const Screen phoebus = readBob(
        "<display><widget type=\"action_button\"><actions><action type=\"write_pv\">"
        "<pv_name>$(P)$(R)A</pv_name></action></actions></widget>"
        "<widget type=\"label\"><rules><rule><pv_name>$(P)$(R)B_RBV</pv_name></rule></rules>"
        "</widget></display>");
    ASSERT_EQ(phoebus.pvs.size(), 2u);
    EXPECT_EQ(phoebus.pvs[0].role, Role::Control);
    EXPECT_EQ(phoebus.pvs[1].role, Role::ReadBack);
}

}  // namespace
