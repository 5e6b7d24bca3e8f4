/* What the README and the release notes quote from the tree is what the tree holds. */

#include <ctype.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tvxVersion.h"

namespace {

namespace fs = std::filesystem;

const fs::path top = fs::path(__FILE__).parent_path() / ".." / "..";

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
            afterHeading = line == heading;
        } else if (!inBlock) {
            inBlock = line.rfind("```", 0) == 0;
        } else if (line.rfind("```", 0) == 0) {
            return block;
        } else {
            block += line + "\n";
        }
    }
    return std::string();
}

/* The anchor a Markdown renderer gives a heading: lower case, spaces as hyphens, other
   punctuation left out. */
std::string anchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (isalnum(u) || c == '-' || c == '_') {
            anchor += static_cast<char>(tolower(u));
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

std::set<std::string> anchorsOf(const std::string& markdown) {
    std::set<std::string> anchors;
    std::istringstream lines(markdown);
    std::string line;
    bool inCode = false;
    while (std::getline(lines, line)) {
        inCode = inCode != (line.rfind("```", 0) == 0);
        const size_t text = line.find_first_not_of('#');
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
        if (target.find_first_of(": ") == std::string::npos) {
            links.push_back(target);
        }
    }
    return links;
}

TEST(DocsConsistency, RelativeLinksReachTheirFilesAndHeadings) {
    for (const char* name : {"README.md", "RELEASE.md", "docs/manual.md"}) {
        const fs::path document = top / name;
        const std::string text = readFile(document);
        ASSERT_FALSE(text.empty()) << name;
        for (const std::string& link : relativeLinks(text)) {
            SCOPED_TRACE(std::string(name) + ": " + link);
            const size_t hash = link.find('#');
            const std::string file = link.substr(0, hash);
            const fs::path target = file.empty() ? document : document.parent_path() / file;
            ASSERT_TRUE(fs::exists(target));
            if (hash != std::string::npos) {
                EXPECT_EQ(anchorsOf(readFile(target)).count(link.substr(hash + 1)), 1u);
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
        ASSERT_FALSE(shipped.empty()) << quote.script;
        EXPECT_EQ(codeBlockAfter(readme, quote.heading), shipped)
            << "copy " << quote.script << " into the first code block of the README section "
            << quote.heading;
    }
}

TEST(DocsConsistency, ReadmeAndReleaseNotesQuoteTheDriversVersion) {
    const std::string version = TVX_DRIVER_VERSION;
    EXPECT_NE(std::string::npos, readFile(top / "README.md").find("Version " + version + " "))
        << "the README's version line names another version than driver/tvxVersion.h";
    const std::string notes = readFile(top / "RELEASE.md");
    const size_t firstRelease = notes.find("\n## ");
    ASSERT_NE(std::string::npos, firstRelease);
    EXPECT_EQ("\n## " + version + "\n", notes.substr(firstRelease, version.size() + 5))
        << "the newest release in RELEASE.md is not driver/tvxVersion.h's";
}

}  // namespace
