/* Raw files: byte images of a memory block, without header. */

#include "tvxTools.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "utsDebug.h"

#define TOOLS_LOG(...) UTS_LOG("MODULE", ::uts::DbgError, __VA_ARGS__)

extern "C" int saveRawToFile(const char* filename, const void* data, size_t elemSize,
                             size_t elemNumber) {
    /* A byte count beyond size_t would wrap: fwrite would write a few bytes and report them. */
    if (elemSize != 0 && elemNumber > SIZE_MAX / elemSize) {
        TOOLS_LOG("error writing file: %s (%zu elements of %zu bytes do not fit in memory)",
                  filename, elemNumber, elemSize);
        return -1;
    }
    FILE* file = fopen(filename, "wb");
    if (file == NULL) {
        TOOLS_LOG("error opening file: %s", filename);
        return -1;
    }
    const size_t written = fwrite(data, elemSize, elemNumber, file);
    const bool complete = (elemSize == 0 || written == elemNumber);
    const bool closed = (fclose(file) == 0);
    if (!complete || !closed) {
        TOOLS_LOG("error writing file: %s", filename);
        return -1;
    }
    return 0;
}

extern "C" int loadRawToFile(const char* filename, void** data, size_t* size) {
    *size = 0;
    FILE* file = fopen(filename, "rb");
    if (file == NULL) {
        TOOLS_LOG("File error");
        return -1;
    }
    /* Only a regular file has a length to read; a directory or a pipe has none. */
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        TOOLS_LOG("File error");
        fclose(file);
        return -1;
    }
    const size_t length = static_cast<size_t>(status.st_size);

    *data = malloc(length > 0 ? length : 1);
    if (*data == NULL) {
        TOOLS_LOG("Memory error");
        fclose(file);
        return -2;
    }
    if (fread(*data, 1, length, file) != length) {
        TOOLS_LOG("Reading error");
        fclose(file);
        return -3;
    }
    *size = length;
    fclose(file);
    return 0;
}
