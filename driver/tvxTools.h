#ifndef TVX_TOOLS_H
#define TVX_TOOLS_H

#include <stddef.h>

extern "C" {

/* Writes elemNumber elements of elemSize bytes to filename. 0; -1 when the byte count does not
   fit size_t (nothing is opened), the file cannot be opened or not everything was written. */
int saveRawToFile(const char* filename, const void* data, size_t elemSize, size_t elemNumber);

/* Reads the whole file into a block from malloc that the caller frees. 0; -1 when the file
   cannot be opened or sized, -2 when no memory, -3 on a short read. */
int loadRawToFile(const char* filename, void** data, size_t* size);
}

#endif
