/* Prints the wall time, in milliseconds, of one memcpy of a full 2560 x 2160 frame of 16-bit
   pixels between buffers that are not cached: eight frames, copied in turn from one to the next,
   so that each copy reads and writes frames the caches no longer hold, as the copies of an
   acquisition do.

     frameCopyTime            copies back to back: the median of 9 samples of 64 copies each
     frameCopyTime PERIOD_MS  one copy every PERIOD_MS milliseconds, as a camera's frames come:
                              the median of 200 copies */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { FrameBytes = 2560 * 2160 * 2, Frames = 8, CopiesPerSample = 64, Samples = 9 };
enum { PacedCopies = 200 };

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

/* Copy number `copy` of the sequence: from frame 0, 2, 4 or 6 to the frame after it. */
static void copyFrame(unsigned char** frames, int copy) {
    const int from = (2 * copy) % Frames;
    memcpy(frames[from + 1], frames[from], FrameBytes);
    copiedByte = frames[from + 1][FrameBytes - 1];
}

static double backToBackSeconds(unsigned char** frames) {
    double samples[Samples];
    for (int s = 0; s < Samples; s++) {
        for (int i = 0; i < Frames; i++) {
            copyFrame(frames, i);
        }
        const double start = wallSeconds();
        for (int i = 0; i < CopiesPerSample; i++) {
            copyFrame(frames, i);
        }
        samples[s] = (wallSeconds() - start) / CopiesPerSample;
    }
    qsort(samples, Samples, sizeof(samples[0]), compareDoubles);
    return samples[Samples / 2];
}

static double pacedSeconds(unsigned char** frames, double period) {
    double copies[PacedCopies];
    const double first = wallSeconds();
    for (int i = 0; i < PacedCopies; i++) {
        const double due = first + i * period;
        const double wait = due - wallSeconds();
        if (wait > 0) {
            struct timespec pause = {(time_t)wait, (long)((wait - (time_t)wait) * 1e9)};
            nanosleep(&pause, NULL);
        }
        const double start = wallSeconds();
        copyFrame(frames, i);
        copies[i] = wallSeconds() - start;
    }
    qsort(copies, PacedCopies, sizeof(copies[0]), compareDoubles);
    return copies[PacedCopies / 2];
}

int main(int argc, char** argv) {
    const double periodMs = argc > 1 ? atof(argv[1]) : 0;
    if (argc > 2 || periodMs < 0) {
        fprintf(stderr, "usage: frameCopyTime [PERIOD_MS]\n");
        return 2;
    }
    unsigned char* frames[Frames];
    for (int i = 0; i < Frames; i++) {
        frames[i] = malloc(FrameBytes);
        if (frames[i] == NULL) {
            fprintf(stderr, "frameCopyTime: no memory for %d frames\n", Frames);
            return 1;
        }
        memset(frames[i], i, FrameBytes);
    }
    const double seconds =
        periodMs > 0 ? pacedSeconds(frames, periodMs * 1e-3) : backToBackSeconds(frames);
    printf("%.3f\n", seconds * 1e3);
    for (int i = 0; i < Frames; i++) {
        free(frames[i]);
    }
    return 0;
}
