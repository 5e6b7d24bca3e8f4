/*
 * Builds a file name from a printf template that is supplied at run time. The template is first
 * reduced to a short signature of its conversions, and only a signature that fits the three
 * arguments passed on reaches snprintf. fullName is written on success only.
 */
#include "NDFileNameTemplate.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

/* Parses the conversion that starts at fileTemplate[pos] == '%'; sets *conversion to its letter
   ('%' for a literal) and *next past it. False when it is not one that the check allows. */
bool parseConversion(const std::string& fileTemplate, size_t pos, char* conversion, size_t* next) {
    size_t i = pos + 1;
    if (i < fileTemplate.size() && fileTemplate[i] == '%') {
        *conversion = '%';
        *next = i + 1;
        return true;
    }
    // The flags are collected because which of them are allowed depends on the letter, which comes
    // last.
    std::string flags;
    while (i < fileTemplate.size() && strchr("-+ #0", fileTemplate[i])) {
        flags += fileTemplate[i++];
    }
    while (i < fileTemplate.size() && fileTemplate[i] >= '0' && fileTemplate[i] <= '9') {
        ++i;
    }
    if (i < fileTemplate.size() && fileTemplate[i] == '.') {
        ++i;
        while (i < fileTemplate.size() && fileTemplate[i] >= '0' && fileTemplate[i] <= '9') {
            ++i;
        }
    }
    if (i >= fileTemplate.size()) {
        return false;
    }
    // A '*' or a length modifier such as 'l' was not consumed above, so it lands here as the
    // letter and is refused.
    const char letter = fileTemplate[i];
    if (letter == 's') {
        // In standard C only '-' is defined for %s; the others, '0' included, are undefined there.
        // Likewise '#' is defined for o, x and X but not for d, i and u.
        if (flags.find_first_not_of('-') != std::string::npos) {
            return false;
        }
    } else if (strchr("diuoxX", letter)) {
        if (flags.find('#') != std::string::npos && !strchr("oxX", letter)) {
            return false;
        }
    } else {
        return false;
    }
    *conversion = letter;
    *next = i + 1;
    return true;
}

// Records 's' for a string and 'd' for any integer conversion: "%s%s_%3.3d.tif" gives "ssd" and
// passes, while "%s%d" gives "sd" and is refused. A literal %% adds nothing.
bool checkTemplate(const std::string& fileTemplate, std::string* error) {
    std::string sequence;
    for (size_t pos = 0; pos < fileTemplate.size();) {
        if (fileTemplate[pos] != '%') {
            ++pos;
            continue;
        }
        char conversion = 0;
        // pos goes in by value and comes back moved past the conversion, which is what advances
        // the loop.
        if (!parseConversion(fileTemplate, pos, &conversion, &pos)) {
            *error = "file template has an unsupported conversion";
            return false;
        }
        if (conversion != '%') {
            sequence += conversion == 's' ? 's' : 'd';
        }
    }
    if (sequence != "ssd") {
        *error = "file template needs two %s and then one integer conversion";
        return false;
    }
    return true;
}

}  // namespace

bool formatFileName(const std::string& fileTemplate, const std::string& path,
                    const std::string& name, int number, std::string* fullName,
                    std::string* error) {
    if (!checkTemplate(fileTemplate, error)) {
        return false;
    }
    char buffer[PATH_MAX];
    const int length =
        snprintf(buffer, sizeof(buffer), fileTemplate.c_str(), path.c_str(), name.c_str(), number);
    // snprintf returns the full length without the null, so a length equal to the buffer size
    // already means that the text was cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        *error = "file name too long";
        return false;
    }
    *fullName = buffer;
    return true;
}
