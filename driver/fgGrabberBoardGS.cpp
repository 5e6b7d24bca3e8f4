/*
 * Adapts the SDK's grabber calls to the board interface of the frame pipeline and hands their
 * return codes back unchanged. A start clears the record of logged failures and refuses
 * unsupported DMA memory before the SDK begins to acquire. Each picture then goes through a wait
 * and an extraction, which ends at the first step that fails. The failure record limits the log
 * lines only; the error code is returned every time.
 */
#include "fgGrabberBoardGS.h"

#include <stdarg.h>
#include <stdio.h>

#include "utsDebug.h"

namespace fg {

namespace {

const int TimestampParameter = 2;
const int BufManagerFirstDma = 0x2;
const int BufManagerSecondDma = 0x4;
const size_t LogTextSize = 200;

}  // namespace

int GrabberBoardGS::open(int board) {
    return Open_Grabber(board);
}

int GrabberBoardGS::setDataFormat(unsigned int format) {
    return Set_DataFormat(format);
}

int GrabberBoardGS::setFrameSize(FrameSize size) {
    return Set_Grabber_Size(static_cast<int>(size.width), static_cast<int>(size.height));
}

int GrabberBoardGS::frameSize(FrameSize* size) {
    return Get_actual_size(&size->width, &size->height, nullptr);
}

int GrabberBoardGS::allocateBuffers(int count) {
    return Allocate_Framebuffer(count);
}

int GrabberBoardGS::setTimestampMode(int mode) {
    return Set_Grabber_Param(TimestampParameter, mode);
}

int GrabberBoardGS::start(frameindex_t count) {
    _failures.reset();
    int err = checkDmaMemory();
    if (err != 0) {
        TVX_LOG(DbgError, "Error getting dma.");
        return err;
    }
    err = Start_Aquire(count);
    if (err != 0) {
        TVX_LOG(DbgError, "Start_Aquire error 0x%x", static_cast<unsigned int>(err));
    }
    return err;
}

int GrabberBoardGS::stop() {
    return Stop_Aquire();
}

int GrabberBoardGS::waitForPicture(frameindex_t picture, int timeoutMs) {
    // The SDK takes the number by pointer, so it gets a local copy; a number it might write there
    // is not passed on.
    frameindex_t number = picture;
    return Wait_For_Image(&number, timeoutMs);
}

int GrabberBoardGS::extract(frameindex_t picture, epicsUInt16* out, FrameSize size) {
    int err = Check_DMA_Length(picture);
    if (err != 0) {
        // Each kind of failure has its own bit, so a logged length error does not keep a later
        // address error out of the log.
        if (_failures.first(FailureDmaLength)) {
            TVX_LOG(DbgError, "\ngrab_single Check_DMA_Length error 0x%x\n",
                    static_cast<unsigned int>(err));
        }
        return err;
    }
    void* adr = nullptr;
    err = Get_Framebuffer_adr(picture, &adr);
    if (err != 0) {
        if (_failures.first(FailureAddress)) {
            TVX_LOG(DbgError, "\ngrab_single Get_Framebuffer_adr error 0x%x\n",
                    static_cast<unsigned int>(err));
        }
        return err;
    }
    err = Extract_Image(out, adr, static_cast<int>(size.width), static_cast<int>(size.height));
    if (err != 0) {
        if (_failures.first(FailureExtraction)) {
            TVX_LOG(DbgError,
                    "Extract_Image error 0x%x; picture %d and any further pictures of this "
                    "acquisition that cannot be extracted are dropped and counted as lost.",
                    static_cast<unsigned int>(err), picture);
        }
        return err;
    }
    // By now out is filled, so a failure here means that the caller must discard what was copied.
    err = Check_DMA_Length(picture);
    if (err != 0 && _failures.first(FailureOverwritten)) {
        TVX_LOG(DbgError,
                "Picture %d was overwritten while it was extracted (0x%x); it and any further "
                "such pictures of this acquisition are dropped and counted as lost.",
                picture, static_cast<unsigned int>(err));
    }
    return err;
}

void GrabberBoardGS::writelog(DWORD lev, TVX_HANDLE, const char* str, ...) {
    char text[LogTextSize] = "";
    va_list args;
    va_start(args, str);
    vsnprintf(text, sizeof(text), str, args);
    va_end(args);
    if (lev == 1) {
        // Passed as an argument, since a percent sign in the formatted text would otherwise be
        // read as a conversion.
        TVX_LOG(DbgError, "%s", text);
    }
}

int GrabberBoardGS::checkDmaMemory() {
    // Either bit is enough: a flag of 0x2 or 0x5 passes, while 0x1 masks to 0 and the start fails.
    if ((buf_manager_flag & (BufManagerFirstDma | BufManagerSecondDma)) != 0) {
        return 0;
    }
    TVX_LOG(DbgError, "Buf_manager_flag  0x%x not supported",
            static_cast<unsigned int>(buf_manager_flag));
    return ErrorBufManagerFlag;
}

}  // namespace fg
