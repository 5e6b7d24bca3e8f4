#ifndef SIM_STATE_H
#define SIM_STATE_H

/* Internal state of the simulator. Everything here is guarded by Registry::mutex unless a
   comment says otherwise. */

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grb_runtime.h"
#include "tvxSim.h"
#include "tvx_types.h"

class CTvx_cl_com;
class CTvx_grabber_GS;

struct Grb_Struct_s {
    int board;
};

struct dma_mem {
    int board;
    int index;
};

namespace tvxsim {

using Clock = std::chrono::steady_clock;

struct Camera {
    Camera();

    bool plugged = true;
    WORD type = DefaultCameraType;
    DWORD serial = DefaultSerialNumber;
    std::string info;
    std::string firmware = DefaultFirmwareVersion;
    TVX_Camera_Description description;
    DWORD delay = 0;
    DWORD exposure = 10000;
    WORD delayTimebase = 1;
    WORD exposureTimebase = 1;
    WORD triggerMode = 0;
    WORD recording = 0;
    WORD timestampMode = 0;
    TVX_CL_TRANSFER_PARAM transfer;
    WORD roi[4];
    DWORD actualWidth;
    DWORD actualHeight;
    DWORD pixelRate;
    SHORT temperatures[3] = {-10, 35, 25};
    bool temperatureDrift = true;
    Clock::time_point powerOn;
    uint64_t readoutNs = DefaultReadoutNs;
    bool exposureHeld = false;
    /* End of the exposure cycle started by the last accepted trigger. */
    Clock::time_point busyUntil;
    /* Arrival times of pictures of accepted triggers, oldest first. */
    std::deque<Clock::time_point> pendingTriggers;
};

/* One frame buffer of the ring. Copies out of it read `pixels` without a lock, counted in
   `copies`; a picture is stamped into them under Registry::mutex while no copy runs, or else when
   the last copy ends (`stampPending`), so that a camera writing over a picture the grabber is
   copying holds up neither the copy nor any other board. `width` and `height` are fixed when the
   ring is built. */
struct Slot {
    std::vector<uint16_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t picture = 0;
    bool extracted = false;
    bool intact = false;
    int copies = 0;
    bool stampPending = false;
};

struct Board {
    explicit Board(int boardNumber) : number(boardNumber) {}

    int number;
    const CTvx_grabber_GS* owner = nullptr;
    int bufManagerFlag = 0x2;
    bool stalled = false;
    bool freeRunning = false;
    uint64_t extraDelayNs = 0;

    unsigned dataFormat = 0;
    int width = 0;
    int height = 0;
    std::map<int, int> parameters;
    std::vector<std::shared_ptr<Slot>> ring;

    bool acquiring = false;
    int32_t requested = -1;
    int32_t produced = 0;
    Counters counters = {0, 0, 0, 0};
    DWORD lastError = 0;

    /* Taken from Registry::generations when a frame source starts (at the first Start_Aquire)
       and when it is stopped (the board closed, reset()); the thread runs while its board
       (looked up by number) still carries its generation, across stops and starts. */
    uint64_t generation = 0;
    std::thread producer;
    /* Counts Start_Aquire: the frame source times each acquisition from its own start. */
    uint64_t starts = 0;
};

struct GrabberSession {
    int board;
    std::unique_ptr<Grb_Struct_s> handle;
    std::unique_ptr<dma_mem> memory[2];
};

struct Fault {
    DWORD code;
    int remaining;  // -1: until cleared
};

struct Registry {
    std::mutex mutex;
    /* Per board number, notified at every change its waiters or its frame source may care
       about; entries are never removed, so that a waiter outlives a reset(). */
    std::map<int, std::condition_variable> boardSignals;

    std::map<int, std::unique_ptr<Camera>> cameras;
    std::map<int, std::unique_ptr<Board>> boards;
    /* Board number -> channel; -1 none. Boards without an entry take their own number's
       channel unless that channel is cabled elsewhere. */
    std::map<int, int> cabling;
    std::map<const CTvx_cl_com*, int> cameraSessions;
    std::map<const CTvx_grabber_GS*, GrabberSession> grabberSessions;
    std::map<const Grb_Struct_s*, const CTvx_grabber_GS*> runtimeHandles;

    std::map<std::string, Fault> faults;
    std::deque<Call> log;
    bool logEnabled = true;
    /* Never reused, not even across reset(). */
    uint64_t generations = 0;
};

Registry& registry();

/* All of the following expect Registry::mutex held. */
/* What the waiters on board `number` wait on. */
std::condition_variable& boardChanged(int number);
/* Wakes the waiters and the frame source of one board, or of every board (a camera, its
   cabling or the whole rig changed). */
void notifyBoard(int number);
void notifyAllBoards();
Camera& cameraAt(int channel);
Board& boardAt(int number);
/* The camera cabled to `board`, or null. */
Camera* cameraOfBoard(int board);
/* Records the call, then returns the code of an armed fault for it (0: none). */
DWORD enterCall(const char* operation, std::vector<long long> args);
uint64_t framePeriodNs(const Camera& camera, const Board* board);
/* Starts an exposure cycle for a trigger unless one is running; false when busy. */
bool acceptTrigger(Camera& camera);
/* Sensor, camera and external temperature as the camera reads them now. */
SHORT temperatureNow(const Camera& camera, int which);
/* Status of picture n in the board's ring: 0, ErrNotInRing, ErrOverwritten or ErrDmaLength. */
DWORD pictureStatus(const Board& board, int32_t picture);
/* Stops the board's frame source; returns the thread for the caller to join unlocked. */
std::thread stopProducer(Board& board);
/* Starts a new frame source for the board's current generation. */
void startProducer(Board& board);
/* A ring of `count` frame buffers of width x height, pre-rendered; may throw std::bad_alloc.
   Called without the lock: it takes a while for large rings. */
std::vector<std::shared_ptr<Slot>> buildRing(int width, int height, int count);
void renderPattern(uint16_t* pixels, uint32_t width, uint32_t height);
/* Marks a copy out of the slot begun or ended; the end stamps a picture that came meanwhile. */
void beginCopy(Slot& slot);
void endCopy(Slot& slot);
void stampPicture(uint16_t* pixels, uint32_t width, int32_t picture);

}  // namespace tvxsim

#endif
