#ifndef GRB_RUNTIME_H
#define GRB_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Grb_Struct_s;
struct dma_mem;
typedef struct Grb_Struct_s Grb_Struct_s;
typedef struct dma_mem dma_mem;

/* Picture number of the runtime, from 1. */
typedef int32_t frameindex_t;

/* Number of the last picture present (waiting up to timeout ms for picnr), or negative. */
frameindex_t Grb_getLastPicNumberBlockingEx(Grb_Struct_s* fg, frameindex_t picnr,
                                            unsigned int port, int timeout, dma_mem* mem);
int Grb_getParameter(Grb_Struct_s* fg, int parameter, void* value, unsigned int port);
int Grb_getParameterEx(Grb_Struct_s* fg, int parameter, void* value, unsigned int port,
                       dma_mem* mem, frameindex_t picnr);
int Grb_Error(Grb_Struct_s* fg);
/* A 16-bit (bits) grayscale image with samples per pixel 1. 0 on success. */
int Grb_IoWriteTiff(const char* filename, void* buffer, int width, int height, int bits,
                    int samples);

#ifdef __cplusplus
}
#endif

#endif
