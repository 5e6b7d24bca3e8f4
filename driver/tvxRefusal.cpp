#include "tvxRefusal.h"

#include <stdarg.h>
#include <stdio.h>

namespace tvx {

namespace {

const size_t ReasonBufferSize = 255;

}  // namespace

asynStatus refuse(asynUser* client, uts::DebugLevel level, const char* file, int line,
                  const char* format, ...) {
    char reason[ReasonBufferSize] = "";
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    /* The log adds its own line end; the client's message is one line without it. */
    uts::dropLineEnds(reason);
    uts::report(client, level, "TalvixGS", file, line, "%s", reason);
    if (client != nullptr && client->errorMessage != nullptr && client->errorMessageSize > 0) {
        snprintf(client->errorMessage, static_cast<size_t>(client->errorMessageSize), "%s", reason);
    }
    return asynError;
}

}  // namespace tvx
