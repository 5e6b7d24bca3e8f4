#ifndef TVX_FUZZ_CHECK_H
#define TVX_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

/* An invariant of a fuzz target: when it fails, the condition and the printf-style message go
   to stderr and the process aborts, so that the fuzzer reports the input and keeps it. */
#define FUZZ_CHECK(condition, ...)                                                           \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            fprintf(stderr, "%s:%d: invariant %s failed: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                                    \
            fputc('\n', stderr);                                                             \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

#endif
