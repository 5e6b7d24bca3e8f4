#ifndef TVX_SIM_H
#define TVX_SIM_H

/* Test controls of the simulated camera heads and grabber boards behind sdk/.

   Rigs: a camera head answers on serial channel N (CTvx_cl_com::Open_Cam(N)) and is cabled to
   grabber board N (CTvx_grabber_GS::Open_Grabber(N)) unless cable() says otherwise. Heads and
   boards are created at power-on defaults on first use; reset() joins every frame source thread
   and puts everything back to power-on defaults. SDK objects opened before a reset() are stale
   afterwards: their calls fail with ErrNotOpen.

   Camera head defaults: type 0x1310, sensor 2560 x 2160 (ROI corners x0, y0 of the first pixel and
   x1, y1 one past the last, from 0), delay 0 and exposure 10000 with both timebases 1 (us), trigger
   mode 0, not recording, timestamp mode 0, transfer parameters {115200, 85000000, 0, 0x205, 1},
   temperatures sensor -10, camera 35, external 25 (deg C, drifting by at most +-1 over minutes),
   read-out 10 ms. The camera refuses, with ErrOutOfRange, delay/exposure outside the description's
   limits in the current timebases, timebase codes other than 0..2, trigger modes other than 0..2,
   timestamp modes other than 0..3 and recording states other than 0/1; TVX_ArmCamera is
   refused while recording. TVX_ForceTrigger needs recording (else ErrWrongState) and reports 0
   in trigger mode 0.

   Frame source (one thread per board, from its first Start_Aquire until the board is closed or
   reset()): between Start_Aquire and Stop_Aquire, while the cabled camera is plugged and
   recording and the DMA is not stalled, pictures 1, 2, ... arrive
     - trigger mode 0: every frame period, max(delay + exposure, read-out) + slowDma();
     - trigger modes 1 and 2: one per accepted TVX_ForceTrigger / fireExternalTrigger(), a frame
       period after the trigger; the camera is busy (ForceTrigger reports 0) until then;
     - free-running boards (setFreeRunning): at once, whatever the trigger mode, as soon as the
       ring slot of the next picture holds no picture the grabber may still take: none, or one
       it has passed, having asked Wait_For_Image for a later one (taken out or not).
   Start_Aquire(n) stops after n pictures, Start_Aquire(-1) runs until Stop_Aquire. Picture n goes
   to ring slot (n - 1) % ring size. Writing over a picture that was never extracted counts one
   "overwritten"; such a picture is still reported present by Wait_For_Image but fails
   Check_DMA_Length and Get_Framebuffer_adr with ErrOverwritten. Pictures stay readable after
   Stop_Aquire until the next Start_Aquire. A picture produced while the board's data format or
   frame size differs from the camera's (transfer DataFormat, armed size) fails
   Check_DMA_Length with ErrDmaLength.

   Grabber board: Open_Grabber refuses a board another live object holds (ErrBoardInUse) and
   resets its configuration; Allocate_Framebuffer(0) gets DefaultRingSize buffers, at most
   MaxRingSize; Set_Grabber_Size accepts 1..sensor size; these and Set_DataFormat are refused
   while acquiring (ErrWrongState), as is Start_Aquire without frame buffers.
   Extract_Image and Get_Image_Line copy only from addresses Get_Framebuffer_adr handed out.
   Grb_getParameter/Ex parameter 5210 (TransferLengthParameter): value points to a size_t that
   holds the picture number (Grb_getParameter) and receives the picture's byte length; it
   succeeds for a picture intact in the ring. Failing grabber and runtime calls keep their code
   as the board's last error for Grb_Error. A board opens at the cabled sensor's size.

   Wait_For_Image and Grb_getLastPicNumberBlockingEx block up to their timeout (ms) while the
   picture may still come, and fail at once when the board is not acquiring or a counted
   acquisition will not reach the picture. Get_Image_Line does not count as an extraction.

   Fault switches and the call log use the SDK's names, e.g. "TVX_GetTemperature",
   "Open_Grabber", "Start_Aquire", "Grb_getLastPicNumberBlockingEx". A call records itself in the
   log (its value arguments, pointers left out), then fails with an armed fault code (the call
   has no effect), then with ErrNotOpen before Open_Cam/Open_Grabber, then (camera calls) with
   ErrNoCamera while unplugged. Grb_getLastPicNumberBlockingEx returns -1 for any failure and
   keeps the code for Grb_Error.

   Everything here may be called from any thread. The IOC shell commands of tvxSimShell.cpp
   (registrar tvxSimRegister, tvxSimSupport.dbd) make the same changes from a running IOC:
   tvxSimUnplug, tvxSimPlug, tvxSimStallDma, tvxSimFail, tvxSimClearFaults, tvxSimReadoutTime. */

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tvx_types.h"

namespace tvxsim {

/* Error codes of the simulator. */
constexpr DWORD ErrNotOpen = 0x80000101;          // never opened, closed, or stale after reset()
constexpr DWORD ErrNoCamera = 0x80000102;         // camera unplugged: no answer on the link
constexpr DWORD ErrInvalidArgument = 0x80000103;  // null pointer, bad length
constexpr DWORD ErrOutOfRange = 0x80000104;       // value outside what camera or board accept
constexpr DWORD ErrWrongState = 0x80000105;       // e.g. trigger while not recording
constexpr DWORD ErrBoardInUse = 0x80000106;       // board opened by another live object
constexpr DWORD ErrNoMemory = 0x80000107;         // frame buffers or thread not available
constexpr DWORD ErrTimeout = 0x80000201;          // picture did not arrive in time
constexpr DWORD ErrNotInRing = 0x80000202;        // picture not produced, or unknown address
constexpr DWORD ErrOverwritten = 0x80000203;      // picture overwritten before it was extracted
constexpr DWORD ErrDmaLength = 0x80000204;        // picture incomplete (format or size mismatch)
constexpr DWORD ErrTiffWrite = 0x80000301;        // the TIFF file could not be written

constexpr WORD DefaultCameraType = 0x1310;
constexpr DWORD DefaultSerialNumber = 61034;
constexpr const char* DefaultFirmwareVersion = "2.04.13";
/* TVX_GetInfo types: 1 the camera's name text, 2 its firmware version. */
constexpr DWORD InfoName = 1;
constexpr DWORD InfoFirmwareVersion = 2;
constexpr int DefaultRingSize = 4;
constexpr int MaxRingSize = 64;
constexpr int MaxBoards = 16;
constexpr int MaxChannels = 16;
constexpr int TransferLengthParameter = 5210;
constexpr int TimestampGrabberParameter = 2;
constexpr uint64_t DefaultReadoutNs = 10000000;
/* A readout slow enough for a free-running camera that every picture is copied out of the
   board's ring before the camera writes over it, however slowly the copy runs (sanitizers, busy
   cores): the pace of tests that wait for free-running frames. */
constexpr uint64_t UnhurriedReadoutNs = 100000000;

/* The pixel at column x, row y of delivered picture n, in the frame's own coordinates:
     row 0, columns 0, 1, 2: the stamp, 12 bits of n each: n & 0xFFF, (n >> 12) & 0xFFF,
                            (n >> 24) & 0xFF (fewer columns in narrower frames);
     everywhere else:       (13 x + 31 y + x y) & 0xFFF.
   Values stay below 4096, so sums of 16 binned pixels fit 16 bits. */
uint16_t pixelValue(uint32_t x, uint32_t y, uint32_t picture);
constexpr int StampPixels = 3;

/* Powers every rig off and on: joins frame source threads, clears heads, boards, cabling,
   faults and the call log. */
void reset();

/* Camera on channel `channel` feeds board `board` (replacing both ends' previous cables);
   board -1 unplugs the channel's cable. */
void cable(int channel, int board);

/* The next `times` calls of `operation` fail with `code` (-1: until cleared, 0: clears).
   Throws std::invalid_argument for a name that is not an SDK operation. */
void failCall(const std::string& operation, DWORD code, int times = 1);
void clearFault(const std::string& operation);
void clearFaults();

struct Call {
    std::string operation;
    std::vector<long long> args;
};
/* Calls in order, at most the last CallLogCapacity. */
constexpr size_t CallLogCapacity = 200000;
std::vector<Call> callLog();
void clearCallLog();
size_t countCalls(const std::string& operation);
/* Logging on by default; benchmarks switch it off. */
void setCallLogEnabled(bool enabled);

/* Per acquisition: reset by Start_Aquire. `reported` is the highest picture number that
   Wait_For_Image has found present: the pictures a grabber that asks for them in order has
   taken. */
struct Counters {
    uint64_t produced;
    uint64_t extracted;
    uint64_t overwritten;
    uint64_t reported;
};

struct DelayExposure {
    DWORD delay;
    DWORD exposure;
    WORD delayTimebase;
    WORD exposureTimebase;
};

/* Handle to the camera head on a channel; cheap to copy, valid across reset(). */
class CameraHead {
  public:
    explicit CameraHead(int channel) : _channel(channel) {}
    int channel() const { return _channel; }

    void setCameraType(WORD type);
    void setSerialNumber(DWORD serial);
    void setInfoText(const std::string& text);
    void setFirmwareVersion(const std::string& text);
    TVX_Camera_Description description() const;
    void setDescription(const TVX_Camera_Description& description);
    void setTemperatures(SHORT sensor, SHORT camera, SHORT external);
    void setTemperatureDrift(bool enabled);
    void setPixelRate(DWORD rate);
    TVX_CL_TRANSFER_PARAM transferParameter() const;
    void setTransferParameter(const TVX_CL_TRANSFER_PARAM& parameter);
    /* First pixel x0, y0 and one past the last x1, y1, from 0; the size takes effect at the next
       TVX_ArmCamera. */
    void setRoi(WORD x0, WORD y0, WORD x1, WORD y1);
    void setReadoutTime(uint64_t nanoseconds);

    /* Unplugged: every CTvx_cl_com call on this channel fails with ErrNoCamera, no frames. */
    void unplug();
    void plug();
    /* Off and on again: plugged in, with the settings of power-on (delay, exposure, timebases,
       trigger and timestamp modes, recording off, transfer parameters, region); its identity,
       description and pace stay. */
    void powerCycle();
    bool isPlugged() const;

    bool isRecording() const;
    WORD triggerMode() const;
    WORD timestampMode() const;
    DelayExposure delayExposure() const;
    uint64_t framePeriodNs() const;
    /* Sizes fixed by the last arm. */
    DWORD actualWidth() const;
    DWORD actualHeight() const;
    /* On: the camera acts as if an exposure were running (ForceTrigger reports 0). */
    void setExposureInProgress(bool on);
    /* Trigger input in mode 2; false when not recording, in another mode, or busy. */
    bool fireExternalTrigger();

  private:
    int _channel;
};

/* Handle to a grabber board; cheap to copy, valid across reset(). */
class GrabberBoard {
  public:
    explicit GrabberBoard(int number) : _number(number) {}
    int number() const { return _number; }

    /* Copied to buf_manager_flag by the next Open_Grabber; default 0x2. */
    void setBufManagerFlag(int flag);
    /* Stalled: no picture arrives until released. */
    void stallDma(bool stalled);
    bool isDmaStalled() const;
    /* Added to every frame period. */
    void slowDma(uint64_t extraNanoseconds);
    void setFreeRunning(bool enabled);

    Counters counters() const;
    bool isOpen() const;
    bool isAcquiring() const;
    int ringSize() const;
    int width() const;
    int height() const;
    unsigned dataFormat() const;
    /* Value set by Set_Grabber_Param, -1 when never set. */
    int grabberParameter(int parameter) const;
    /* Number of the last picture produced in this acquisition, 0 before the first. */
    int32_t lastPicture() const;
    /* Blocks until picture `picture` has been produced; false after the timeout. */
    bool waitForPicture(int32_t picture, double timeoutSeconds) const;

  private:
    int _number;
};

CameraHead camera(int channel = 0);
GrabberBoard board(int number = 0);
Counters counters(int board = 0);

/* A fixture member that resets the simulator when the test starts and when it ends; declare it
   before the SDK objects or drivers of the fixture so that they are gone before the reset. */
struct ResetGuard {
    ResetGuard() { reset(); }
    ~ResetGuard() { reset(); }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;
};

}  // namespace tvxsim

#endif
