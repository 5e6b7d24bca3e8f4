#ifndef FG_GRABBER_BOARD_GS_H
#define FG_GRABBER_BOARD_GS_H

#include "fgFirstFailures.h"
#include "fgGrabberBoard.h"
#include "tvx_grabber.h"

namespace fg {

/* The Talvix GS's own board, through the camera maker's SDK grabber class, which it adapts: the
   SDK's log hook goes to the system log. */
class GrabberBoardGS : public GrabberBoard, protected CTvx_grabber_GS {
  public:
    /* A start on a board whose DMA memory the runtime does not serve. */
    static const int ErrorBufManagerFlag = static_cast<int>(0xA0332001);

    int open(int board) override;
    int setDataFormat(unsigned int format) override;
    int setFrameSize(FrameSize size) override;
    int frameSize(FrameSize* size) override;
    int allocateBuffers(int count) override;
    int setTimestampMode(int mode) override;
    int start(frameindex_t count) override;
    int stop() override;
    int waitForPicture(frameindex_t picture, int timeoutMs) override;
    /* Checks that the picture is complete, copies it, and checks it again: the camera may have
       written a newer picture over it while it was copied. */
    int extract(frameindex_t picture, epicsUInt16* out, FrameSize size) override;

    /* The SDK's log hook: level 1 is an error line of the system log, cut to 199 characters;
       other levels print nothing. */
    void writelog(DWORD lev, TVX_HANDLE hdriver, const char* str, ...) override
        __attribute__((format(__printf__, 4, 5)));

  private:
    enum Failure : unsigned int {
        FailureDmaLength = 1,
        FailureAddress = 2,
        FailureExtraction = 4,
        FailureOverwritten = 8
    };
    /* 0 when the board's DMA memory is one of the two the runtime serves. */
    int checkDmaMemory();

    FirstFailures _failures;
};

}  // namespace fg

#endif
