/* What the README and the release notes quote from the tree is what the tree holds. */

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

TEST(DocsConsistency, ReadmeQuotesTheShippedStartupScript) {
    const std::string shipped = readFile(top / "iocBoot" / "iocTalvix" / "st.cmd");
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(codeBlockAfter(readFile(top / "README.md"), "## The start-up script"), shipped)
        << "copy iocBoot/iocTalvix/st.cmd into the first code block of that README section";
}

TEST(DocsConsistency, ReadmeAndReleaseNotesQuoteTheDriversVersion) {
    const std::string version = TVX_DRIVER_VERSION;
    EXPECT_NE(std::string::npos, readFile(top / "README.md").find("Version " + version + " "))
        << "the README's version line names another version than driver/tvxVersion.h";
    const std::string notes = readFile(top / "RELEASE_NOTES.md");
    const size_t firstRelease = notes.find("\n## ");
    ASSERT_NE(std::string::npos, firstRelease);
    EXPECT_EQ("\n## " + version + "\n", notes.substr(firstRelease, version.size() + 5))
        << "the newest release in RELEASE_NOTES.md is not driver/tvxVersion.h's";
}

}  // namespace
