#ifndef TVX_REFUSAL_H
#define TVX_REFUSAL_H

#include "asynDriver.h"
#include "utsDebug.h"

namespace tvx {

/* Refuses a client's write and says why: one system log line at `level` with the reason (with
   its error trace on the client, uts::report), the same reason in the client's errorMessage (when
   there is a client with a buffer), and asynError for the framework. The reason is formatted once,
   cut to the log's 254 characters. */
asynStatus refuse(asynUser* client, uts::DebugLevel level, const char* file, int line,
                  const char* format, ...) __attribute__((format(__printf__, 5, 6)));

}  // namespace tvx

/* TVX_REFUSE(pasynUser, DbgError, "Value %d is out of range.", value) */
#define TVX_REFUSE(client, level, ...) \
    ::tvx::refuse((client), ::uts::level, __FILE__, __LINE__, __VA_ARGS__)

#endif
