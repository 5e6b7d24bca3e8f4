/* The operator screens in op/: every PV they name is a record of talvixGS.template (with the
   areaDetector templates it includes) of the kind the widget needs; they show every record of
   the camera and the standard setup; no two widgets overlap; every text fits its widget; every
   unit a label states is the unit of what it labels; the related displays open the port's asyn
   record and ADCore's plug-ins.

   Width model. MEDM draws text in fixed-width fonts picked by height; they are about half as
   wide as high (6x10 to 10x20), so a character takes half the font's height: the widget's height
   for texts and text updates, less the 4 px of a control's frame for text entries, menus, message
   buttons and related displays. Phoebus draws Liberation Sans at the widget's font size; a
   character takes the widest width of its class in that font, as a fraction of the size: narrow
   (space . , : ; ' ! | i I j l f r t ( ) [ ] / -) 0.34, other capitals 0.78, wide (m w M W @ % &)
   1.02, every other character 0.6; bold 10 % more. The room for text is the widget's width less
   its frame: MEDM text entries, message buttons and related displays 4 px, menus 24 (the
   indicator); Phoebus labels and text updates 4, text entries 8, combos 32 (the arrow), buttons
   12. Text of unknown content counts as characters of the "other" class.

   The longest text a record shows: the longest state of an enumeration; for StatusMessage_RBV
   the longest message the driver writes, each conversion at its widest; as many characters as a
   string record holds (39 of a stringin, NELM - 1 of a waveform); "-2147483648" for an integer;
   for a float the value of largest magnitude it can hold (floatBounds) at the widget's precision
   or the record's PREC. Text entries of char waveforms (file names) scroll and are not sized. A
   macro of a static text, "$(P)", counts as 10 characters. */

#include <stdio.h>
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
#include "driverMessages.h"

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

/* A display a related-display widget opens: its file and macros. */
struct Display {
    std::string file;
    std::map<std::string, std::string> macros;
};

/* One widget as drawn: its place, its own PV, the text it shows itself. */
struct Widget {
    std::string type;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string pv;
    std::string text;
    /* A rectangle: the background or outline of a group. */
    bool frame = false;
    /* The precision the widget sets, -1 for the record's PREC. */
    int precision = -1;
    double fontSize = 14;
    bool bold = false;
    std::vector<Display> displays;

    static Widget box(const std::string& type, int x, int y, int width, int height) {
        Widget widget;
        widget.type = type;
        widget.x = x;
        widget.y = y;
        widget.width = width;
        widget.height = height;
        return widget;
    }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    std::string where() const {
        return type + " at " + std::to_string(x) + "," + std::to_string(y) +
               (pv.empty() ? " \"" + text + "\"" : " " + pv);
    }
};

/* The PVs and widgets of a screen, or the reason it cannot be read. */
struct Screen {
    bool medm = false;
    int width = 0;
    int height = 0;
    std::vector<ScreenPv> pvs;
    std::vector<Widget> widgets;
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

    std::string attribute(const std::string& key) const {
        for (const auto& pair : attributes) {
            if (pair.first == key) {
                return pair.second;
            }
        }
        return std::string();
    }
    const AdlBlock* child(const std::string& childName) const {
        for (const AdlBlock& block : children) {
            if (block.name == childName) {
                return &block;
            }
        }
        return nullptr;
    }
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

/* "P=$(P),R=$(R)AsynIO" as macros. */
std::map<std::string, std::string> adlMacros(const std::string& args) {
    std::map<std::string, std::string> macros;
    std::istringstream pairs(args);
    for (std::string pair; std::getline(pairs, pair, ',');) {
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            macros[trim(pair.substr(0, equals))] = trim(pair.substr(equals + 1));
        }
    }
    return macros;
}

bool readAdlGeometry(const AdlBlock& block, Widget* widget) {
    const AdlBlock* object = block.child("object");
    if (object == nullptr) {
        return false;
    }
    widget->x = atoi(object->attribute("x").c_str());
    widget->y = atoi(object->attribute("y").c_str());
    widget->width = atoi(object->attribute("width").c_str());
    widget->height = atoi(object->attribute("height").c_str());
    return true;
}

void collectAdlWidgets(const AdlBlock& root, Screen* screen) {
    for (const AdlBlock& block : root.children) {
        if (block.name == "file" || block.name == "color map") {
            continue;
        }
        Widget widget;
        widget.type = block.name;
        if (!readAdlGeometry(block, &widget)) {
            if (screen->error.empty()) {
                screen->error = block.name + " without its object (geometry)";
            }
            continue;
        }
        if (block.name == "display") {
            screen->width = widget.width;
            screen->height = widget.height;
            continue;
        }
        widget.frame = block.name == "rectangle";
        for (const char* pvBlock : {"monitor", "control"}) {
            if (const AdlBlock* pv = block.child(pvBlock)) {
                widget.pv = pv->attribute("chan");
            }
        }
        widget.text = block.name == "text" ? block.attribute("textix") : block.attribute("label");
        if (block.name == "related display" && widget.text.rfind('-', 0) == 0) {
            widget.text.erase(0, 1);
        }
        const AdlBlock* limits = block.child("limits");
        if (limits != nullptr && limits->attribute("precSrc") == "default") {
            widget.precision = atoi(limits->attribute("precDefault").c_str());
        }
        for (const AdlBlock& child : block.children) {
            if (child.name.rfind("display[", 0) == 0) {
                widget.displays.push_back(
                    {child.attribute("name"), adlMacros(child.attribute("args"))});
            }
        }
        screen->widgets.push_back(widget);
    }
}

Screen readAdl(const std::string& text) {
    Screen screen;
    screen.medm = true;
    AdlBlock root;
    if (parseAdl(text, &root, &screen.error)) {
        collectAdlPvs(root, "", &screen);
        collectAdlWidgets(root, &screen);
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

std::vector<xmlNode*> elements(xmlNode* node, const std::string& name = std::string()) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && (name.empty() || nodeName(child) == name)) {
            found.push_back(child);
        }
    }
    return found;
}

xmlNode* element(xmlNode* node, const std::string& name) {
    const std::vector<xmlNode*> found = elements(node, name);
    return found.empty() ? nullptr : found.front();
}

std::string elementText(xmlNode* node, const std::string& name) {
    xmlNode* found = element(node, name);
    return found == nullptr ? std::string() : content(found);
}

/* A pv_name belongs to its widget, to a write_pv action (written) or to a rule (shown). */
void collectBobPvs(xmlNode* node, Screen* screen) {
    for (xmlNode* child : elements(node)) {
        if (nodeName(child) == "pv_name") {
            const std::string pv = content(child);
            const std::string parent = nodeName(node);
            const std::string where = parent + " " + attribute(node, "type");
            if (parent == "widget") {
                bool known = false;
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
        collectBobPvs(child, screen);
    }
}

Widget readBobWidget(xmlNode* node) {
    Widget widget;
    widget.type = attribute(node, "type");
    widget.x = atoi(elementText(node, "x").c_str());
    widget.y = atoi(elementText(node, "y").c_str());
    widget.width = atoi(elementText(node, "width").c_str());
    widget.height = atoi(elementText(node, "height").c_str());
    widget.pv = elementText(node, "pv_name");
    widget.text = elementText(node, "text");
    widget.frame = widget.type == "rectangle";
    const std::string precision = elementText(node, "precision");
    widget.precision = precision.empty() ? -1 : atoi(precision.c_str());
    if (xmlNode* outer = element(node, "font")) {
        if (xmlNode* font = element(outer, "font")) {
            widget.fontSize = atof(attribute(font, "size").c_str());
            widget.bold = attribute(font, "style").find("BOLD") != std::string::npos;
        }
    }
    if (xmlNode* actions = element(node, "actions")) {
        for (xmlNode* action : elements(actions, "action")) {
            if (attribute(action, "type") != "open_display") {
                continue;
            }
            Display display{elementText(action, "file"), {}};
            if (xmlNode* macros = element(action, "macros")) {
                for (xmlNode* macro : elements(macros)) {
                    display.macros[nodeName(macro)] = content(macro);
                }
            }
            widget.displays.push_back(display);
        }
    }
    return widget;
}

Screen readBob(const std::string& text) {
    Screen screen;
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
        collectBobPvs(root, &screen);
        screen.width = atoi(elementText(root, "width").c_str());
        screen.height = atoi(elementText(root, "height").c_str());
        for (xmlNode* widget : elements(root, "widget")) {
            if (!elements(widget, "widget").empty() && screen.error.empty()) {
                screen.error = "a widget holds widgets, which this test does not place";
            }
            screen.widgets.push_back(readBobWidget(widget));
        }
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

/* ----- the width model (see the head of this file) ----- */

double phoebusEm(char c) {
    static const std::string narrow = " .,:;'!|iIjlfrt()[]/-";
    static const std::string wide = "mwMW@%&";
    if (narrow.find(c) != std::string::npos) {
        return 0.34;
    }
    if (wide.find(c) != std::string::npos) {
        return 1.02;
    }
    return c >= 'A' && c <= 'Z' ? 0.78 : 0.6;
}

bool isMedmControl(const std::string& type) {
    return type == "text entry" || type == "menu" || type == "message button" ||
           type == "related display";
}

double textWidth(const Screen& screen, const Widget& widget, const std::string& text) {
    if (screen.medm) {
        const int fontHeight = widget.height - (isMedmControl(widget.type) ? 4 : 0);
        return text.size() * fontHeight / 2.0;
    }
    double ems = 0;
    for (const char c : text) {
        ems += phoebusEm(c);
    }
    return ems * widget.fontSize * (widget.bold ? 1.1 : 1.0);
}

double textRoom(const Screen& screen, const Widget& widget) {
    static const std::map<std::string, int> medmFrames = {
        {"text entry", 4}, {"message button", 4}, {"related display", 4}, {"menu", 24}};
    static const std::map<std::string, int> phoebusFrames = {
        {"label", 4}, {"textupdate", 4}, {"textentry", 8}, {"combo", 32}, {"action_button", 12}};
    const std::map<std::string, int>& frames = screen.medm ? medmFrames : phoebusFrames;
    const auto frame = frames.find(widget.type);
    return widget.width - (frame == frames.end() ? 0 : frame->second);
}

/* Static text with every macro as 10 characters of unknown content. */
std::string withMacrosAsText(const std::string& text) {
    std::string expanded;
    for (size_t at = 0; at < text.size(); ++at) {
        const size_t end = text.compare(at, 2, "$(") == 0 ? text.find(')', at) : std::string::npos;
        if (end == std::string::npos) {
            expanded += text[at];
        } else {
            expanded += std::string(10, 'x');
            at = end;
        }
    }
    return expanded;
}

/* What a conversion of a driver message prints at its widest. */
std::string widestConversion(const driverMessages::Conversion& conversion) {
    const bool wide = !conversion.length.empty() && conversion.length != "h";
    switch (conversion.type) {
        case 'd':
        case 'i':
            return wide ? "-9223372036854775808" : "-2147483648";
        case 'u':
            return wide ? "18446744073709551615" : "4294967295";
        case 'x':
            return std::string(wide ? 16 : 8, '8');
        case 'X':
            return std::string(wide ? 16 : 8, 'D');
        case 'g':
            return "-1.79769e+308";
        case 's':
            return std::string(39, 'x');
    }
    ADD_FAILURE() << "no widest text for the conversion %" << conversion.length << conversion.type;
    return std::string();
}

/* The largest magnitude each float record on the screens can hold. */
const std::map<std::string, double> floatBounds = {
    /* A count of 32 bits in milliseconds, the longest exposure the driver sets. */
    {"AcquireTime", 4294967.295},
    {"AcquireTime_RBV", 4294967.295},
    /* Seconds of 32 bits and their fraction. */
    {"TimeStamp_RBV", 4294967295.999},
    /* The camera's 16-bit reading. */
    {"TemperatureActual", -32768},
    /* The rise of a 32-bit counter within a second. */
    {"ArrayRate_RBV", 4294967295},
    /* Megabytes of a 48-bit address space. */
    {"PoolUsedMem", 268435456},
    {"PoolMaxMem", 268435456},
    /* A difference of two 32-bit counts. */
    {"PoolUsedBuffers", 4294967295},
};

/* What the screens' tests need of a record. */
struct RecordInfo {
    std::string type;
    std::string dtyp;
    std::vector<std::string> states;
    int precision = 0;
    std::string egu;
    int elements = 1;
};

bool isEnumeration(const std::string& type) {
    return type == "bi" || type == "bo" || type == "busy" || type == "mbbi" || type == "mbbo";
}

/* The records of one camera as an IOC loads them, by name with $(P)$(R) as it stands. */
class ScreensTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        devAsynRegister();
        const std::string path =
            (top / "Db").string() + ":" + (top / "platform" / "areaDetector" / "Db").string();
        setenv("EPICS_DB_INCLUDE_PATH", path.c_str(), 1);
        const std::string macros = "P=" + testP + ",R=" + testR + ",PORT=SCREEN,ADDR=0,TIMEOUT=1";
        ASSERT_EQ(dbLoadRecords("talvixGS.template", macros.c_str()), 0);
        for (const auto& record : dbTest::records()) {
            const std::string& name = record.first;
            if (name.rfind(testP + testR, 0) != 0) {
                continue;
            }
            RecordInfo info{record.second.type, record.second.dtyp, {}, 0, "", 1};
            const auto field = [&name](const std::string& field) {
                std::string value;
                dbTest::getValue(name + "." + field, &value);
                return value;
            };
            static const char* const stateFields[] = {
                "ZNAM", "ONAM", "ZRST", "ONST", "TWST", "THST", "FRST", "FVST", "SXST",
                "SVST", "EIST", "NIST", "TEST", "ELST", "TVST", "TTST", "FTST", "FFST"};
            if (isEnumeration(info.type)) {
                for (const char* state : stateFields) {
                    if (!field(state).empty()) {
                        info.states.push_back(field(state));
                    }
                }
            }
            info.precision = atoi(field("PREC").c_str());
            info.egu = field("EGU");
            info.elements = std::max(1, atoi(field("NELM").c_str()));
            records_[prefix + name.substr(testP.size() + testR.size())] = info;
        }
        dbTest::reset();
    }

    static bool isOutput(const RecordInfo& info) {
        static const std::set<std::string> outputs = {"ao",        "bo",   "longout",   "mbbo",
                                                      "stringout", "busy", "mbboDirect"};
        return outputs.count(info.type) != 0 ||
               (info.type == "waveform" && info.dtyp == "asynOctetWrite");
    }

    /* The widest text the record shows in the widget (see the head of this file); empty when
       the widget is not sized for it. */
    static std::string longestText(const Screen& screen, const Widget& widget,
                                   const RecordInfo& info) {
        const std::string name = widget.pv.substr(prefix.size());
        const auto wider = [&](const std::string& a, const std::string& b) {
            return textWidth(screen, widget, a) < textWidth(screen, widget, b);
        };
        if (isEnumeration(info.type)) {
            return info.states.empty()
                       ? std::string()
                       : *std::max_element(info.states.begin(), info.states.end(), wider);
        }
        if (name == "StatusMessage_RBV") {
            std::vector<std::string> messages;
            for (const auto& message : driverMessages::statusMessages(top / "driver")) {
                messages.push_back(driverMessages::expand(message.format, widestConversion));
            }
            return *std::max_element(messages.begin(), messages.end(), wider);
        }
        if (info.type == "stringin" || info.type == "stringout") {
            return std::string(39, 'x');
        }
        if (info.type == "waveform") {
            const bool entry = widget.type == "text entry" || widget.type == "textentry";
            return entry ? std::string() : std::string(info.elements - 1, 'x');
        }
        if (info.type == "longin" || info.type == "longout") {
            return "-2147483648";
        }
        const auto bound = floatBounds.find(name);
        if (bound == floatBounds.end()) {
            ADD_FAILURE() << name << " (" << info.type << ") has no bound in floatBounds";
            return std::string();
        }
        char text[64];
        snprintf(text, sizeof text, "%.*f",
                 widget.precision >= 0 ? widget.precision : info.precision, bound->second);
        return text;
    }

    static std::map<std::string, RecordInfo> records_;
};

std::map<std::string, RecordInfo> ScreensTest::records_;

TEST_F(ScreensTest, EveryPvIsARecordOfTheKindItsWidgetNeeds) {
    ASSERT_FALSE(records_.empty());
    const std::vector<fs::path> files = screenFiles();
    ASSERT_GE(files.size(), 2u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Screen screen = readScreen(file);
        ASSERT_EQ(screen.error, "");
        EXPECT_FALSE(screen.pvs.empty());
        for (const ScreenPv& pv : screen.pvs) {
            SCOPED_TRACE(pv.where + ": " + pv.name);
            ASSERT_EQ(pv.name.rfind(prefix, 0), 0u) << "names a PV without $(P)$(R)";
            const auto record = records_.find(pv.name);
            ASSERT_NE(record, records_.end()) << "no such record";
            /* A busy record is set by the completion of an acquisition: shown, not written. */
            const bool shownOutput = record->second.type == "busy" && pv.role == Role::ReadBack;
            EXPECT_EQ(isOutput(record->second) && !shownOutput, pv.role == Role::Control)
                << record->second.type << " shown by a "
                << (pv.role == Role::Control ? "control" : "read-back");
        }
    }
}

/* The settings the driver only keeps for clients: the screens show their read-backs and offer
   no control, which would suggest that a write changes the camera. */
const char* const keptSettings[] = {"TvxExposureMode", "TvxFrameMode", "TvxSyncMode",
                                    "TvxPixelRate",    "TvxFrameRate", "TvxFrameRateStatus"};

/* Every record of the camera's own and the standard setup an operator needs, as a control
   (output records) or a read-back (input records), on every screen. */
TEST_F(ScreensTest, EveryScreenShowsTheCameraAndTheStandardSetup) {
    std::set<std::string> kept;
    for (const char* name : keptSettings) {
        ASSERT_EQ(records_.count(prefix + name), 1u) << name;
        kept.insert(prefix + name);
    }
    std::set<ScreenPv> expected;
    for (const auto& record : records_) {
        if (record.first.rfind(prefix + "Tvx", 0) == 0 && kept.count(record.first) == 0) {
            expected.insert(
                {record.first, isOutput(record.second) ? Role::Control : Role::ReadBack, ""});
        }
    }
    for (const char* name :
         {"ImageMode", "NumImages", "MinX", "MinY", "SizeX", "SizeY", "BinX", "BinY", "ReverseX",
          "ReverseY", "DataType", "Acquire", "AcquireTime", "ArrayCounter", "ArrayCallbacks"}) {
        expected.insert({prefix + name, Role::Control, ""});
        expected.insert({prefix + name + "_RBV", Role::ReadBack, ""});
    }
    for (const char* name : {"WaitForPlugins", "NDAttributesFile"}) {
        expected.insert({prefix + name, Role::Control, ""});
    }
    for (const char* name :
         {"DetectorState_RBV", "StatusMessage_RBV",   "NumImagesCounter_RBV", "AcquireBusy",
          "ArrayRate_RBV",     "UniqueId_RBV",        "TimeStamp_RBV",        "TemperatureActual",
          "PoolUsedMem",       "PoolMaxMem",          "PoolUsedBuffers",      "PoolAllocBuffers",
          "PoolFreeBuffers",   "NumQueuedArrays",     "NDAttributesStatus",   "Manufacturer_RBV",
          "Model_RBV",         "FirmwareVersion_RBV", "DriverVersion_RBV",    "ADCoreVersion_RBV",
          "PortName_RBV",      "MaxSizeX_RBV",        "MaxSizeY_RBV",         "ArraySizeX_RBV",
          "ArraySizeY_RBV",    "ArraySize_RBV",       "TriggerMode_RBV"}) {
        expected.insert({prefix + name, Role::ReadBack, ""});
    }
    for (const fs::path& file : screenFiles()) {
        const Screen screen = readScreen(file);
        const std::set<ScreenPv> shown(screen.pvs.begin(), screen.pvs.end());
        for (const ScreenPv& pv : expected) {
            EXPECT_EQ(shown.count(pv), 1u)
                << file.filename().string() << " lacks "
                << (pv.role == Role::Control ? "a control of " : "a read-back of ") << pv.name;
        }
        for (const std::string& name : kept) {
            EXPECT_EQ(shown.count({name, Role::Control, ""}), 0u)
                << file.filename().string() << " offers a control of " << name
                << ", which changes nothing on the camera";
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

/* The "asyn record" button opens asyn's screen of the port's asyn record, the other ADCore's
   screen of the plug-ins. */
TEST_F(ScreensTest, RelatedDisplaysOpenThePortsAsynRecordAndThePlugins) {
    const auto asynRecord = records_.find(prefix + "AsynIO");
    ASSERT_NE(asynRecord, records_.end());
    EXPECT_EQ("asyn", asynRecord->second.type);
    for (const fs::path& file : screenFiles()) {
        SCOPED_TRACE(file.filename().string());
        const Screen screen = readScreen(file);
        const std::string extension = file.extension().string();
        std::map<std::string, std::map<std::string, std::string>> opened;
        for (const Widget& widget : screen.widgets) {
            for (const Display& display : widget.displays) {
                EXPECT_EQ(fs::path(display.file).extension().string(), extension) << display.file;
                opened[fs::path(display.file).stem().string()] = display.macros;
            }
        }
        EXPECT_EQ(opened["asynRecord"],
                  (std::map<std::string, std::string>{{"P", "$(P)"}, {"R", "$(R)AsynIO"}}));
        EXPECT_EQ(opened["commonPlugins"], (std::map<std::string, std::string>{{"P", "$(P)"}}));
    }
}

bool overlap(const Widget& a, const Widget& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

bool contains(const Widget& outer, const Widget& inner) {
    return outer.x <= inner.x && inner.right() <= outer.right() && outer.y <= inner.y &&
           inner.bottom() <= outer.bottom();
}

/* Widgets lie on the display and apart; a group's frame holds each widget wholly or not at
   all, and frames nest. */
TEST_F(ScreensTest, NoTwoWidgetsOverlap) {
    for (const fs::path& file : screenFiles()) {
        SCOPED_TRACE(file.filename().string());
        const Screen screen = readScreen(file);
        ASSERT_EQ(screen.error, "");
        ASSERT_GT(screen.width, 0);
        const Widget display = Widget::box("display", 0, 0, screen.width, screen.height);
        for (size_t i = 0; i < screen.widgets.size(); ++i) {
            const Widget& a = screen.widgets[i];
            EXPECT_TRUE(a.width > 0 && a.height > 0 && contains(display, a)) << a.where();
            for (size_t j = i + 1; j < screen.widgets.size(); ++j) {
                const Widget& b = screen.widgets[j];
                if (!a.frame && !b.frame) {
                    EXPECT_FALSE(overlap(a, b)) << a.where() << " and " << b.where();
                } else {
                    EXPECT_TRUE(!overlap(a, b) || (a.frame && contains(a, b)) ||
                                (b.frame && contains(b, a)))
                        << a.where() << " and " << b.where() << " cross";
                }
            }
        }
    }
}

TEST_F(ScreensTest, EveryTextFitsItsWidget) {
    for (const fs::path& file : screenFiles()) {
        SCOPED_TRACE(file.filename().string());
        const Screen screen = readScreen(file);
        ASSERT_EQ(screen.error, "");
        int sized = 0;
        for (const Widget& widget : screen.widgets) {
            std::string text = withMacrosAsText(widget.text);
            const auto record = records_.find(widget.pv);
            if (!widget.pv.empty() && widget.type != "message button" &&
                widget.type != "action_button") {
                ASSERT_NE(record, records_.end()) << widget.where();
                text = longestText(screen, widget, record->second);
            }
            if (text.empty()) {
                continue;
            }
            ++sized;
            EXPECT_LE(textWidth(screen, widget, text), textRoom(screen, widget))
                << widget.where() << ": \"" << text << "\" needs "
                << textWidth(screen, widget, text) << " px";
        }
        EXPECT_GT(sized, 100);
    }
}

/* A label that ends in "(unit)" states the unit of the values it labels: those to its right on
   its row, or else those below it in its group whose middle it spans. Every value with a unit
   is labelled with it. */
TEST_F(ScreensTest, LabelsStateTheUnitsOfTheirValues) {
    for (const fs::path& file : screenFiles()) {
        SCOPED_TRACE(file.filename().string());
        const Screen screen = readScreen(file);
        const std::vector<Widget>& widgets = screen.widgets;
        const auto isLabel = [](const Widget& w) { return w.type == "text" || w.type == "label"; };
        const auto groupOf = [&](const Widget& w) {
            const Widget* group = nullptr;
            for (const Widget& frame : widgets) {
                if (frame.frame && contains(frame, w) &&
                    (group == nullptr || contains(*group, frame))) {
                    group = &frame;
                }
            }
            return group;
        };
        std::set<const Widget*> labelled;
        for (const Widget& label : widgets) {
            const size_t open = label.text.rfind('(');
            if (!isLabel(label) || label.text.empty() || label.text.back() != ')' ||
                open == std::string::npos || (open > 0 && label.text[open - 1] == '$')) {
                continue;
            }
            const std::string unit = label.text.substr(open + 1, label.text.size() - open - 2);
            const Widget* group = groupOf(label);
            std::vector<const Widget*> row;
            std::vector<const Widget*> column;
            for (const Widget& w : widgets) {
                if (w.frame || &w == &label || groupOf(w) != group) {
                    continue;
                }
                if (w.y < label.bottom() && label.y < w.bottom() && w.x >= label.right()) {
                    row.push_back(&w);
                } else if (!w.pv.empty() && w.y >= label.bottom() &&
                           2 * w.x + w.width >= 2 * label.x &&
                           2 * w.x + w.width <= 2 * label.right()) {
                    column.push_back(&w);
                }
            }
            std::sort(row.begin(), row.end(),
                      [](const Widget* a, const Widget* b) { return a->x < b->x; });
            std::vector<const Widget*> values;
            for (const Widget* w : row) {
                if (isLabel(*w)) {
                    break;
                }
                values.push_back(w);
            }
            if (values.empty()) {
                values = column;
            }
            EXPECT_FALSE(values.empty()) << label.where() << " labels no value";
            for (const Widget* value : values) {
                const auto record = records_.find(value->pv);
                if (record == records_.end() || record->second.egu.empty()) {
                    continue;
                }
                labelled.insert(value);
                EXPECT_EQ(record->second.egu, unit) << label.where() << " labels " << value->pv
                                                    << ", whose unit is " << record->second.egu;
            }
        }
        for (const Widget& w : widgets) {
            const auto record = records_.find(w.pv);
            if (record != records_.end() && !record->second.egu.empty()) {
                EXPECT_EQ(labelled.count(&w), 1u)
                    << w.where() << " has no label with its unit, " << record->second.egu;
            }
        }
    }
}

/* The readers fail loudly instead of skipping what they cannot place. */
TEST(ScreenReaders, RefuseWhatTheyCannotRead) {
    struct Case {
        const char* what;
        bool medm;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"unclosed block", true, "menu {\n\tcontrol {\n\t\tchan=\"$(P)$(R)X\"\n\t}\n",
         "is not closed"},
        {"stray brace", true, "}\n", "without a block"},
        {"stray text", true, "menu {\n\tchan\n}\n", "neither a block"},
        {"PV outside control/monitor", true, "menu {\n\tchan=\"$(P)$(R)X\"\n}\n", "does not know"},
        {"widget without geometry", true, "text {\n\ttextix=\"A\"\n}\n", "without its object"},
        {"malformed XML", false, "<display><widget type=\"textupdate\"></display>", "well-formed"},
        {"unknown widget", false,
         "<display><widget type=\"gauge\"><pv_name>$(P)$(R)X</pv_name></widget></display>",
         "does not know"},
        {"pv_name in another place", false,
         "<display><widget type=\"label\"><macros><pv_name>$(P)$(R)X</pv_name></macros></widget>"
         "</display>",
         "does not know"},
        {"widgets in a group", false,
         "<display><widget type=\"group\"><widget type=\"label\"/></widget></display>",
         "holds widgets"},
    };
    for (const Case& c : cases) {
        const Screen screen = c.medm ? readAdl(c.text) : readBob(c.text);
        EXPECT_NE(screen.error.find(c.error), std::string::npos) << c.what << ": " << screen.error;
    }
    const Screen medm = readAdl(
        "\"text entry\" {\n\tobject {\n\t\tx=1\n\t\ty=2\n\t\twidth=3\n\t\theight=4\n\t}\n"
        "\tcontrol {\n\t\tchan=\"$(P)$(R)A\"\n\t}\n}\n"
        "text {\n\tobject {\n\t}\n\t\"dynamic attribute\" {\n\t\tchan=\"$(P)$(R)B_RBV\"\n\t}\n}\n");
    ASSERT_EQ(medm.error, "");
    ASSERT_EQ(medm.pvs.size(), 2u);
    EXPECT_EQ(medm.pvs[0].role, Role::Control);
    EXPECT_EQ(medm.pvs[1].role, Role::ReadBack);
    ASSERT_EQ(medm.widgets.size(), 2u);
    EXPECT_EQ(medm.widgets[0].right(), 4);
    EXPECT_EQ(medm.widgets[0].bottom(), 6);
    const Screen phoebus = readBob(
        "<display><widget type=\"action_button\"><actions><action type=\"write_pv\">"
        "<pv_name>$(P)$(R)A</pv_name></action></actions></widget>"
        "<widget type=\"label\"><rules><rule><pv_name>$(P)$(R)B_RBV</pv_name></rule></rules>"
        "</widget></display>");
    ASSERT_EQ(phoebus.pvs.size(), 2u);
    EXPECT_EQ(phoebus.pvs[0].role, Role::Control);
    EXPECT_EQ(phoebus.pvs[1].role, Role::ReadBack);
}

/* The model finds what the screens once got wrong: a status message cut off, a label wider than
   its place, a unit stated for values in another. */
TEST(WidthModel, MeasuresAsDocumented) {
    Screen medm;
    medm.medm = true;
    const Widget update = Widget::box("text update", 0, 0, 280, 18);
    EXPECT_EQ(textWidth(medm, update, "Can't read camera status."), 25 * 9);
    const Widget menu = Widget::box("menu", 0, 0, 100, 20);
    EXPECT_EQ(textWidth(medm, menu, "Continuous"), 80);
    EXPECT_EQ(textRoom(medm, menu), 76);
    Screen phoebus;
    Widget label = Widget::box("label", 0, 0, 100, 18);
    EXPECT_DOUBLE_EQ(textWidth(phoebus, label, "Wm1 i"), (1.02 + 1.02 + 0.6 + 0.34 + 0.34) * 14);
    label.bold = true;
    EXPECT_DOUBLE_EQ(textWidth(phoebus, label, "0"), 0.6 * 14 * 1.1);
    EXPECT_EQ(withMacrosAsText("cam $(P)$(R)"), "cam " + std::string(20, 'x'));
    EXPECT_EQ(driverMessages::expand("of %zu, %d%% in 0x%x: %s.", widestConversion),
              "of 18446744073709551615, -2147483648% in 0x88888888: " + std::string(39, 'x') + ".");
}

}  // namespace
