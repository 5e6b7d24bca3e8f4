/*
 * Declares the error log, which takes formatted or plain messages and hands their text to
 * registered listeners.
 */
#ifndef INC_errlog_H
#define INC_errlog_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { errlogInfo, errlogMinor, errlogMajor, errlogFatal } errlogSevEnum;

typedef void (*errlogListener)(void* pPrivate, const char* message);

/* The attribute makes the compiler check the arguments against the format, which is parameter 1;
   the values start at 2. */
int errlogPrintf(const char* pformat, ...) __attribute__((format(__printf__, 1, 2)));
int errlogSevPrintf(const errlogSevEnum severity, const char* pformat, ...)
    __attribute__((format(__printf__, 2, 3)));
int errlogMessage(const char* message);
void errlogAddListener(errlogListener listener, void* pPrivate);
int errlogRemoveListeners(errlogListener listener, void* pPrivate);
void errlogFlush(void);

#ifdef __cplusplus
}
#endif

#endif
