/* What the README, the manual, the developer's guide and the release notes say of the tree is
   what the tree holds: links reach their headings, quoted files and versions are the shipped
   ones, every status message, refusal and log line of the driver is explained, every record and
   parameter of the camera is described and every one named exists, and prose reads in a
   terminal. */

#include <ctype.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driverMessages.h"
#include "tvxVersion.h"

namespace {

namespace fs = std::filesystem;

// Compares the documents with the tree as plain text: no Markdown renderer, build or running IOC
// takes part. Small parsers cut out the part that matters (a code block, a section, link targets,
// backticked names), and the tests compare these with the shipped scripts, the template and the
// strings found in the driver's sources. Nothing but this path is shared between tests, so they
// run in any order. It is derived from where this source was compiled, two directories below the
// top, so the tree must still be there when the test runs.
const fs::path top = fs::path(__FILE__).parent_path() / ".." / "..";

// A file that cannot be opened gives an empty string, not an error. Tests that would pass on empty
// text therefore assert that it is not empty, or that a minimum number of items was found in it.
std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/* The first fenced code block after the line `heading`, without its fences; empty when there
   is none. */
std::string codeBlockAfter(const std::string& markdown, const std::string& heading) {
    std::istringstream lines(markdown);
    std::string line;
    bool afterHeading = false;
    bool inBlock = false;
    std::string block;
    while (std::getline(lines, line)) {
        if (!afterHeading) {
            // The heading must be the whole line, number signs included; a longer heading that
            // starts the same does not count.
            afterHeading = line == heading;
        } else if (!inBlock) {
            // The opening fence is recognised by its first three characters, so one with a
            // language name after it opens the block too. Prose between the heading and the fence
            // is skipped.
            inBlock = line.rfind("```", 0) == 0;
        } else if (line.rfind("```", 0) == 0) {
            return block;
        } else {
            // getline removes the newline, so it is put back on each line. The result can equal a
            // whole file only if that file ends with a newline.
            block += line + "\n";
        }
    }
    // Also reached when the block is opened but never closed: what was gathered so far is dropped.
    return std::string();
}

/* The anchor a Markdown renderer gives a heading: lower case, spaces as hyphens, other
   punctuation left out. */
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        // isalnum and tolower are undefined for negative values, which a plain char can hold for
        // bytes beyond ASCII.
        const unsigned char u = static_cast<unsigned char>(c);
        if (isalnum(u) || c == '-' || c == '_') {
            anchor += static_cast<char>(tolower(u));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

// Collects the anchors of the headings of all levels. A multiset keeps duplicates, so that a
// caller can tell a unique anchor from one that two headings share.
std::multiset<std::string> anchorsOf(const std::string& markdown) {
    std::multiset<std::string> anchors;
    std::istringstream lines(markdown);
    std::string line;
    bool inCode = false;
    while (std::getline(lines, line)) {
        // Flips at each fence line and keeps its value on other lines. Without it a shell comment
        // such as "# build" in a code block would count as a heading.
        inCode = inCode != (line.rfind("```", 0) == 0);
        const size_t text = line.find_first_not_of('#');
        // A heading is one or more number signs and then a space. For "## A site's IOC" text is 2,
        // and the rest from index 3 becomes "a-sites-ioc". A blank line gives npos, and a line
        // without a leading number sign gives 0.
        if (!inCode && text != std::string::npos && text > 0 && line[text] == ' ') {
            anchors.insert(anchorOf(line.substr(text + 1)));
        }
    }
    return anchors;
}

/* The targets of the Markdown links "](target)" that stay in this tree: no scheme, no spaces. */
std::vector<std::string> relativeLinks(const std::string& markdown) {
    std::vector<std::string> links;
    for (size_t open = markdown.find("]("); open != std::string::npos;
         open = markdown.find("](", open + 2)) {
        const size_t close = markdown.find(')', open + 2);
        if (close == std::string::npos) {
            break;
        }
        const std::string target = markdown.substr(open + 2, close - open - 2);
        // Either character rules the target out: the colon drops "https:" and "mailto:" links, the
        // space drops bracketed prose that is no link.
        if (target.find_first_of(": ") == std::string::npos) {
            links.push_back(target);
        }
    }
    return links;
}

TEST(DocsConsistency, RelativeLinksReachTheirFilesAndHeadings) {
    for (const char* name : {"README.md", "RELEASE.md", "docs/manual.md", "docs/developer.md"}) {
        const fs::path document = top / name;
        const std::string text = readFile(document);
        ASSERT_FALSE(text.empty()) << name;
        for (const std::string& link : relativeLinks(text)) {
            SCOPED_TRACE(std::string(name) + ": " + link);
            const size_t hash = link.find('#');
            // Without a hash, substr(0, npos) is the whole link. A link that is only "#anchor"
            // leaves the file empty and so points into the document itself.
            const std::string file = link.substr(0, hash);
            // Relative links start from the document's own directory: "developer.md" in
            // docs/manual.md is docs/developer.md, not a file at the top.
            const fs::path target = file.empty() ? document : document.parent_path() / file;
            ASSERT_TRUE(fs::exists(target));
            if (hash != std::string::npos) {
                // Exactly one is asked for, as a link to an anchor shared by two headings would
                // not say which of them is meant.
                EXPECT_EQ(anchorsOf(readFile(target)).count(link.substr(hash + 1)), 1u)
                    << "no heading, or more than one, with that anchor";
            }
        }
    }
}

TEST(DocsConsistency, ReadmeQuotesTheShippedStartupScripts) {
    const struct {
        const char* heading;
        const char* script;
    } quotes[] = {
        {"## The start-up script", "iocBoot/iocTalvix/st.cmd"},
        {"## A site's IOC", "iocs/talvixIOC/iocBoot/iocTalvix/st.cmd"},
    };
    const std::string readme = readFile(top / "README.md");
    for (const auto& quote : quotes) {
        const std::string shipped = readFile(top / quote.script);
        // A missing script and a missing code block both read as empty and would compare equal, so
        // the script is checked first.
        ASSERT_FALSE(shipped.empty()) << quote.script;
        EXPECT_EQ(codeBlockAfter(readme, quote.heading), shipped)
            << "copy " << quote.script << " into the first code block of the README section "
            << quote.heading;
    }
}

TEST(DocsConsistency, ReadmeAndReleaseNotesQuoteTheDriversVersion) {
    const std::string version = TVX_DRIVER_VERSION;
    // The space after the version ends it: "1.2 " is not found in "Version 1.2.1 ".
    EXPECT_NE(std::string::npos, readFile(top / "README.md").find("Version " + version + " "))
        << "the README's version line names another version than driver/tvxVersion.h";
    const std::string notes = readFile(top / "RELEASE.md");
    const size_t firstRelease = notes.find("\n## ");
    ASSERT_NE(std::string::npos, firstRelease);
    // The 6 counts the characters around the version: four in "\n## " and two in " (". For "1.2.3"
    // the first 11 characters are compared, so the newest release has to stand first in the notes.
    EXPECT_EQ("\n## " + version + " (", notes.substr(firstRelease, version.size() + 6))
        << "the newest release in RELEASE.md is not driver/tvxVersion.h's";
}

/* "## 1.2.3 (2027-01-31)": every release with its version and date. */
TEST(DocsConsistency, EveryReleaseHasItsDate) {
    std::istringstream lines(readFile(top / "RELEASE.md"));
    int releases = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) != 0) {
            continue;
        }
        ++releases;
        const size_t open = line.find(" (");
        // Takes the rest of the line, closing parenthesis included: "2027-01-31)" is 11
        // characters. Text after the parenthesis makes it longer and fails the check.
        const std::string date = open == std::string::npos ? "" : line.substr(open + 2);
        const bool dated =
            date.size() == 11 && date.back() == ')' && date[4] == '-' && date[7] == '-' &&
            std::all_of(date.begin(), date.begin() + 10,
                        [](char c) { return isdigit(static_cast<unsigned char>(c)) || c == '-'; });
        EXPECT_TRUE(dated) << line;
    }
    // Guards the loop above, which would report nothing if the notes were empty or their headings
    // had another form.
    EXPECT_GE(releases, 2);
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> found;
    for (std::string word; stream >> word;) {
        found.push_back(word);
    }
    return found;
}

/* The backticked words of `text`. */
std::set<std::string> backticked(const std::string& text) {
    std::set<std::string> found;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) {
            break;
        }
        found.insert(text.substr(open + 1, close - open - 1));
        // Moves on from the closing backtick, so that it does not open the next pair. A fenced
        // block keeps the pairs in step: its three opening and three closing backticks give an
        // empty word, the block's whole text and another empty word.
        open = close;
    }
    return found;
}

/* The lines of a Markdown section, from its heading to the next of the same level. */
std::string section(const std::string& markdown, const std::string& heading) {
    // The newlines on both sides make the heading match only as a full line, not as a mention in
    // prose or the start of a longer heading.
    const size_t start = markdown.find("\n" + heading + "\n");
    if (start == std::string::npos) {
        return std::string();
    }
    // The space after the two number signs keeps "### " subsections inside the section. When no
    // such heading follows, the section runs to the end of the document.
    const size_t end = markdown.find("\n## ", start + heading.size() + 2);
    return markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(DocsConsistency, ReadmeListsThePackagesInstallDepsInstalls) {
    const std::string script = readFile(top / "scripts" / "install-deps");
    const size_t open = script.find("packages=(");
    ASSERT_NE(std::string::npos, open);
    const size_t close = script.find(')', open);
    // "packages=(" is 10 characters, so the text taken lies strictly between the parentheses. The
    // names are split at white space and may stand on several lines.
    const std::vector<std::string> list = words(script.substr(open + 10, close - open - 10));
    const std::set<std::string> installed(list.begin(), list.end());
    // Shows that the array was really parsed; otherwise two empty sets could compare equal below.
    ASSERT_GE(installed.size(), 10u);

    std::set<std::string> listed;
    std::istringstream lines(section(readFile(top / "README.md"), "## Requirements"));
    for (std::string line; std::getline(lines, line);) {
        // Takes list items and their indented continuation lines. Backticked names in the
        // section's ordinary paragraphs, such as a command, are not packages and stay out.
        if (line.rfind("- ", 0) == 0 || line.rfind("  ", 0) == 0) {
            const std::set<std::string> names = backticked(line);
            listed.insert(names.begin(), names.end());
        }
    }
    EXPECT_EQ(installed, listed) << "the README's list of packages (the backticked names of the "
                                    "Requirements' list) differs from scripts/install-deps";
}

/* The document's text with every run of white space as one space. */
std::string flowing(const std::string& text) {
    std::string flowed;
    for (const char c : text) {
        if (!isspace(static_cast<unsigned char>(c))) {
            // A run of white space becomes one space, and none at the start: "a\n  b" gives "a b".
            // Messages can then be found where the document wraps them over two lines.
            flowed += c;
        } else if (!flowed.empty() && flowed.back() != ' ') {
            flowed += ' ';
        }
    }
    return flowed;
}

/* The literal parts of a format, between its conversions, trimmed and flowed. */
std::vector<std::string> literalParts(const std::string& format) {
    // Each conversion becomes a byte that does not occur in ordinary text, and the text is then
    // split there. "Cannot open %s: error %d" gives "Cannot open" and ": error".
    const std::string marked =
        driverMessages::expand(format, [](const driverMessages::Conversion&) { return "\x01"; });
    std::vector<std::string> parts;
    std::istringstream pieces(marked);
    for (std::string piece; std::getline(pieces, piece, '\x01');) {
        piece = flowing(piece);
        piece.erase(0, piece.find_first_not_of(' '));
        piece.erase(piece.find_last_not_of(' ') + 1);
        if (!piece.empty()) {
            parts.push_back(piece);
        }
    }
    return parts;
}

/* Whether the flowed text quotes the format: its literal parts in order, each within a value's
   room ("...", a name) of the one before. */
bool quotes(const std::string& text, const std::vector<std::string>& parts) {
    const size_t room = 60;
    // If the later parts do not follow one occurrence of the first part, the next occurrence is
    // tried, since a common opening such as "Cannot" may stand earlier in another message.
    for (size_t first = text.find(parts[0]); first != std::string::npos;
         first = text.find(parts[0], first + 1)) {
        size_t end = first + parts[0].size();
        bool found = true;
        for (size_t i = 1; found && i < parts.size(); ++i) {
            const size_t next = text.find(parts[i], end);
            // The search starts at end, so next is never below it and the unsigned difference
            // cannot wrap. The test for npos must come first.
            found = next != std::string::npos && next - end <= room;
            end = found ? next + parts[i].size() : end;
        }
        if (found) {
            return true;
        }
    }
    return false;
}

/* At least four letters or digits: a format of conversions alone ("%s") says nothing to look
   for. */
bool sayable(const std::vector<std::string>& parts) {
    size_t letters = 0;
    for (const std::string& part : parts) {
        // Letters are summed over all parts: "%s: %d" leaves ":" and counts 0, "%u of %u" counts
        // 2, and both are skipped.
        letters += std::count_if(part.begin(), part.end(),
                                 [](char c) { return isalnum(static_cast<unsigned char>(c)); });
    }
    return letters >= 4;
}

/* What the user reads (StatusMessage_RBV and the refusals of writes) the manual explains; every
   line the driver logs the manual or the developer's guide does. */
TEST(DocsConsistency, EveryMessageAndLogLineOfTheDriverIsExplained) {
    const std::string manual = flowing(readFile(top / "docs" / "manual.md"));
    const std::string both = manual + " " + flowing(readFile(top / "docs" / "developer.md"));
    // Returns how many messages were looked for, so that the caller can require a minimum. A scan
    // that finds no calls, after a macro is renamed for instance, then fails instead of passing.
    // EXPECT is used here because ASSERT needs a function that returns void.
    const auto check = [](const std::vector<driverMessages::Message>& messages,
                          const std::string& text, const char* where) {
        size_t checked = 0;
        for (const driverMessages::Message& message : messages) {
            const std::vector<std::string> parts = literalParts(message.format);
            if (!sayable(parts)) {
                continue;
            }
            ++checked;
            EXPECT_TRUE(quotes(text, parts))
                << message.file << ": \"" << message.format << "\" is not in " << where
                << " (with \"...\" for its values)";
        }
        return checked;
    };
    EXPECT_GE(check(driverMessages::statusMessages(top / "driver"), manual, "the manual"), 20u);
    // Refusals are among the logged lines too, where either document would do; here they have to
    // be in the manual.
    EXPECT_GE(
        check(driverMessages::formatsOf(top / "driver", {"TVX_REFUSE"}), manual, "the manual"),
        20u);
    EXPECT_GE(check(driverMessages::loggedLines(top / "driver"), both,
                    "the manual or the developer's guide"),
              60u);
}

/* The records of talvixGS.template and the drvInfo strings the driver creates for them. */
std::set<std::string> templateRecords() {
    std::set<std::string> names;
    std::istringstream lines(readFile(top / "Db" / "talvixGS.template"));
    const std::string prefix = "\"$(P)$(R)";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(prefix);
        if (line.rfind("record(", 0) == 0 && at != std::string::npos) {
            // The search for the closing quote starts after the opening one at `at`, and both
            // lengths are taken off to leave the bare name: "$(P)$(R)Gain" gives Gain.
            names.insert(
                line.substr(at + prefix.size(), line.find('"', at + 1) - at - prefix.size()));
        }
    }
    return names;
}

// Collects the names written as a literal directly after the parenthesis of createParam. A name
// passed in a variable or on the next line is not seen.
std::set<std::string> createdParameters() {
    std::set<std::string> names;
    const std::string text = readFile(top / "driver" / "VeraVARaruri.cpp");
    const std::string call = "createParam(\"";
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        const size_t begin = at + call.size();
        names.insert(text.substr(begin, text.find('"', begin) - begin));
    }
    return names;
}

TEST(DocsConsistency, ManualDescribesEveryRecordAndParameterAndNamesNoOther) {
    const std::set<std::string> records = templateRecords();
    const std::set<std::string> parameters = createdParameters();
    ASSERT_GE(records.size(), 50u);
    // An exact number, unlike the minimum for records: adding or removing a parameter in the
    // driver means changing it here as well.
    ASSERT_EQ(parameters.size(), 35u);
    // The whole backticked text must be the name. A record mentioned only with a field or a macro
    // prefix inside the backticks does not count as described.
    const std::set<std::string> inManual = backticked(readFile(top / "docs" / "manual.md"));
    for (const std::string& name : records) {
        EXPECT_EQ(inManual.count(name), 1u) << "the manual does not describe the record " << name;
    }
    for (const std::string& name : parameters) {
        EXPECT_EQ(inManual.count(name), 1u) << "the manual does not describe " << name;
    }
    // The other direction: names the documents use must exist. RELEASE.md is not in this list, so
    // its notes may name records that are gone.
    for (const char* document : {"README.md", "docs/manual.md", "docs/developer.md"}) {
        for (const std::string& name : backticked(readFile(top / document))) {
            // Only plain names with this prefix are taken for records; one with a dot, a space or
            // a macro in it is passed over.
            if (name.rfind("Tvx", 0) == 0 && std::all_of(name.begin(), name.end(), [](char c) {
                    return isalnum(static_cast<unsigned char>(c)) || c == '_';
                })) {
                EXPECT_EQ(records.count(name), 1u)
                    << document << " names " << name << ", which is no record of the template";
            }
            // A name with an asterisk stands for a group of parameters and has no single
            // counterpart in the driver.
            if (name.rfind("TVXCAM_", 0) == 0 && name.find('*') == std::string::npos) {
                EXPECT_EQ(parameters.count(name), 1u)
                    << document << " names " << name << ", which the driver does not create";
            }
        }
    }
}

/* Prose and tables read in an 100-column terminal; code blocks quote what they quote. */
TEST(DocsConsistency, ProseLinesFitATerminal) {
    for (const char* name : {"README.md", "RELEASE.md", "docs/manual.md", "docs/developer.md"}) {
        std::istringstream lines(readFile(top / name));
        bool inCode = false;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            // The flag changes before the length is checked, so an opening fence counts as code
            // and a closing one as prose.
            inCode = inCode != (line.rfind("```", 0) == 0);
            if (!inCode) {
                // size() counts bytes, so a character beyond ASCII takes more than one of the 100.
                EXPECT_LE(line.size(), 100u) << name << ":" << number << ": " << line;
            }
        }
    }
}

}  // namespace
