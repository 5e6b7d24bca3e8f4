#ifndef INC_formatString_H
#define INC_formatString_H

#include <cstdarg>
#include <string>

namespace epicsStandIn {

/* vsnprintf into a string of any length. */
std::string formatV(const char* format, va_list args);

}  // namespace epicsStandIn

#endif
