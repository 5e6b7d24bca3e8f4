/*
 * Formats in two passes, one to measure and one to write; an empty result or a formatting error
 * gives an empty string.
 */
#include "formatString.h"

#include <cstdio>
#include <vector>

namespace epicsStandIn {

std::string formatV(const char* format, va_list args) {
    // The measuring pass uses up its list, so it works on a copy.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace epicsStandIn
