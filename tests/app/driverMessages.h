/* What the driver writes and logs, read from its sources: the format strings passed to the
   calls that set StatusMessage_RBV, refuse a client's write or log a line. The screens' test
   sizes StatusMessage_RBV for them; the docs' test finds each in the manual or the developer's
   guide. */

#ifndef INC_driverMessages_H
#define INC_driverMessages_H

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace driverMessages {

struct Message {
    std::string format;
    std::string file;
};

/* A conversion of a format: its length modifier ("", "l", "z", ...) and its character. */
struct Conversion {
    std::string length;
    char type;
};

/* The string literals that follow `at` (whitespace between them), joined and unescaped; false
   when no literal follows. */
inline bool readLiterals(const std::string& text, size_t at, std::string* joined) {
    joined->clear();
    bool found = false;
    for (;;) {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        if (at >= text.size() || text[at] != '"') {
            return found;
        }
        found = true;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] != '\\' || at + 1 >= text.size()) {
                *joined += text[at];
                continue;
            }
            const char escaped = text[++at];
            *joined += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        }
        ++at;
    }
}

/* The formats passed to the calls named in the .cpp files of `driverDir`, in file order,
   leading and trailing newlines removed: the string literals that come first among the call's
   arguments. A call without one (a definition, a format held in a variable) yields none. */
inline std::vector<Message> formatsOf(const std::filesystem::path& driverDir,
                                      const std::vector<std::string>& calls) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(driverDir)) {
        if (entry.path().extension() == ".cpp") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<Message> messages;
    for (const std::filesystem::path& file : files) {
        std::ifstream stream(file);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        const std::string text = buffer.str();
        for (const std::string& call : calls) {
            const std::string name = call + "(";
            for (size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + 1)) {
                if (at > 0 && (isalnum(static_cast<unsigned char>(text[at - 1])) ||
                               text[at - 1] == '_' || text[at - 1] == ':')) {
                    continue;
                }
                size_t literal = at + name.size();
                while (literal < text.size() && strchr("\";)", text[literal]) == nullptr) {
                    ++literal;
                }
                std::string format;
                if (literal >= text.size() || text[literal] != '"' ||
                    !readLiterals(text, literal, &format)) {
                    continue;
                }
                format.erase(0, format.find_first_not_of('\n'));
                format.erase(format.find_last_not_of('\n') + 1);
                messages.push_back({format, file.filename().string()});
            }
        }
    }
    return messages;
}

/* What the driver writes into StatusMessage_RBV. */
inline std::vector<Message> statusMessages(const std::filesystem::path& driverDir) {
    return formatsOf(driverDir, {"setErrorMessage", "setStatusMessage", "setErrorState"});
}

/* Every line the driver and its grabber log, refusals included. */
inline std::vector<Message> loggedLines(const std::filesystem::path& driverDir) {
    return formatsOf(driverDir, {"TVX_LOG", "TVX_REPORT", "TVX_TRACE", "TVX_REFUSE", "TOOLS_LOG",
                                 "writelog", "errlogPrintf"});
}

/* The format with each conversion replaced by what `replace` gives for it; "%%" is "%". */
inline std::string expand(const std::string& format,
                          const std::function<std::string(const Conversion&)>& replace) {
    std::string text;
    for (size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') {
            text += format[at];
            continue;
        }
        size_t end = at + 1;
        while (end < format.size() && strchr("-+ #0123456789.*", format[end]) != nullptr) {
            ++end;
        }
        const size_t lengthStart = end;
        while (end < format.size() && strchr("hlLqjzt", format[end]) != nullptr) {
            ++end;
        }
        if (end >= format.size()) {
            break;
        }
        if (format[end] == '%') {
            text += '%';
        } else {
            text += replace({format.substr(lengthStart, end - lengthStart), format[end]});
        }
        at = end;
    }
    return text;
}

}  // namespace driverMessages

#endif
