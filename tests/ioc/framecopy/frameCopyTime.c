/* Prints the wall time, in milliseconds, of one memcpy of a full 2560 x 2160 frame of 16-bit
   pixels between buffers that are not cached: eight frames, copied in turn from one to the next,
   so that each copy reads and writes frames the caches no longer hold, as the copies of an
   acquisition do. A sample averages 64 copies; the median of 9 samples is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { FrameBytes = 2560 * 2160 * 2, Frames = 8, CopiesPerSample = 64, Samples = 9 };

/* Read after every copy, so that no copy can be left out. */
static volatile unsigned char copiedByte;

static double wallSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(void) {
    unsigned char* frames[Frames];
    double samples[Samples];
    for (int i = 0; i < Frames; i++) {
        frames[i] = malloc(FrameBytes);
        if (frames[i] == NULL) {
            fprintf(stderr, "frameCopyTime: no memory for %d frames\n", Frames);
            return 1;
        }
        memset(frames[i], i, FrameBytes);
    }
    for (int s = 0; s < Samples; s++) {
        double start = 0;
        for (int i = -Frames; i < CopiesPerSample; i++) {
            if (i == 0) {
                start = wallSeconds();
            }
            const int from = (2 * (i + Frames)) % Frames;
            memcpy(frames[from + 1], frames[from], FrameBytes);
            copiedByte = frames[from + 1][FrameBytes - 1];
        }
        samples[s] = (wallSeconds() - start) / CopiesPerSample;
    }
    qsort(samples, Samples, sizeof(samples[0]), compareDoubles);
    printf("%.3f\n", samples[Samples / 2] * 1e3);
    for (int i = 0; i < Frames; i++) {
        free(frames[i]);
    }
    return 0;
}
