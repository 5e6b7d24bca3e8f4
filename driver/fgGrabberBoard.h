#ifndef FG_GRABBER_BOARD_H
#define FG_GRABBER_BOARD_H

#include "epicsTypes.h"
#include "grb_runtime.h"

namespace fg {

/* A frame size in pixels. */
struct FrameSize {
    unsigned int width;
    unsigned int height;
};

/* One model of frame grabber board, as the frame pipeline (GrabberGS) and the driver use it. Every
   call returns 0 or the board's error code. The configuration calls come while no acquisition
   runs; waitForPicture and extract come from the pipeline's acquisition thread while one runs. */
class GrabberBoard {
  public:
    virtual ~GrabberBoard() = default;

    virtual int open(int board) = 0;
    virtual int setDataFormat(unsigned int format) = 0;
    virtual int setFrameSize(FrameSize size) = 0;
    /* The frame size in force, which is the one set unless the board adjusted it. */
    virtual int frameSize(FrameSize* size) = 0;
    virtual int allocateBuffers(int count) = 0;
    virtual int setTimestampMode(int mode) = 0;

    /* Starts taking `count` pictures, numbered from 1; -1: until stop. */
    virtual int start(frameindex_t count) = 0;
    virtual int stop() = 0;
    /* Waits up to timeoutMs for picture `picture`; 0 once it is in the board's memory. */
    virtual int waitForPicture(frameindex_t picture, int timeoutMs) = 0;
    /* Copies picture `picture`, of `size`, into out; 0 only when the copy is whole and the board
       did not write over the picture meanwhile. The board logs the first failure of each kind in
       an acquisition; the pipeline counts every picture that is not copied as lost. */
    virtual int extract(frameindex_t picture, epicsUInt16* out, FrameSize size) = 0;
};

}  // namespace fg

#endif
