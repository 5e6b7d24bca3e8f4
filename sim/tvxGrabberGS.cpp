#include <new>
#include <system_error>

#include "simGrabberCall.h"
#include "tvx_grabber.h"

using tvxsim::Board;
using tvxsim::Registry;

namespace {

/* The frame size a board accepts at most: the cabled camera's sensor. */
void sensorLimits(int board, int* width, int* height) {
    const tvxsim::Camera* camera = tvxsim::cameraOfBoard(board);
    *width = camera != nullptr ? camera->description.wMaxHorzResStd : 2560;
    *height = camera != nullptr ? camera->description.wMaxVertResStd : 2160;
}

/* Releases the object's board; returns its frame source for the caller to join unlocked. */
std::thread detachGrabber(const CTvx_grabber_GS* self) {
    Registry& r = tvxsim::registry();
    auto session = r.grabberSessions.find(self);
    if (session == r.grabberSessions.end()) {
        return std::thread();
    }
    Board& board = tvxsim::boardAt(session->second.board);
    std::thread producer;
    if (board.owner == self) {
        board.owner = nullptr;
        board.acquiring = false;
        producer = tvxsim::stopProducer(board);
    }
    r.runtimeHandles.erase(session->second.handle.get());
    r.grabberSessions.erase(session);
    tvxsim::notifyBoard(board.number);
    return producer;
}

/* Replaces the board's ring by one of `count` buffers of width x height, rendered unlocked. */
DWORD replaceRing(const CTvx_grabber_GS* self, std::unique_lock<std::mutex>& lock, int width,
                  int height, int count) {
    // Entered and left with the lock held; it is dropped only while the new buffers are built, so
    // a large allocation does not hold up other calls.
    lock.unlock();
    std::vector<std::shared_ptr<tvxsim::Slot>> ring;
    DWORD code = 0;
    try {
        ring = tvxsim::buildRing(width, height, count);
    } catch (const std::bad_alloc&) {
        code = tvxsim::ErrNoMemory;
    }
    lock.lock();
    // While unlocked, the session may have been closed or an acquisition started, so both are
    // checked again before anything changes. Each failure leaves the old size and ring in place.
    Board* board = tvxsim::boardOfSession(self);
    if (board == nullptr) {
        return tvxsim::ErrNotOpen;
    }
    if (code != 0) {
        return code;
    }
    if (board->acquiring) {
        return tvxsim::ErrWrongState;
    }
    // Size and ring change together under the lock. The old slots move into the local vector and
    // are freed on return, except those a running Extract_Image or Get_Image_Line still shares.
    board->width = width;
    board->height = height;
    board->ring.swap(ring);
    return 0;
}

}  // namespace

CTvx_grabber_GS::CTvx_grabber_GS() = default;

CTvx_grabber_GS::~CTvx_grabber_GS() {
    // Declared outside the lock's scope so that the join follows the release of the mutex;
    // destroying a thread that is still joinable would end the program.
    std::thread producer;
    {
        Registry& r = tvxsim::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        producer = detachGrabber(this);
    }
    if (producer.joinable()) {
        producer.join();
    }
}

int CTvx_grabber_GS::Open_Grabber(int board) {
    Registry& r = tvxsim::registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    DWORD code = tvxsim::enterCall("Open_Grabber", {board});
    std::thread previous;
    if (code == 0 && (board < 0 || board >= tvxsim::MaxBoards)) {
        code = tvxsim::ErrOutOfRange;
    }
    if (code == 0) {
        Board& b = tvxsim::boardAt(board);
        // An object may reopen its own board, which resets it, or move to another one. A refusal
        // comes before detachGrabber, so it leaves the current session as it was.
        if (b.owner != nullptr && b.owner != this) {
            code = tvxsim::ErrBoardInUse;
        } else {
            // Detaching must come before the new owner is set: when the same board is reopened,
            // detachGrabber clears owner and would undo the claim.
            previous = detachGrabber(this);
            b.owner = this;
            b.dataFormat = 0;
            sensorLimits(board, &b.width, &b.height);
            b.parameters.clear();
            b.ring.clear();
            b.acquiring = false;
            b.requested = -1;
            b.produced = 0;
            b.counters = tvxsim::Counters{0, 0, 0, 0};
            b.lastError = 0;

            // The session owns the handle and both memory objects; the members set below are plain
            // pointers into it, valid only as long as it exists.
            tvxsim::GrabberSession& session = r.grabberSessions[this];
            session.board = board;
            session.handle = std::make_unique<Grb_Struct_s>(Grb_Struct_s{board});
            session.memory[0] = std::make_unique<dma_mem>(dma_mem{board, 0});
            session.memory[1] = std::make_unique<dma_mem>(dma_mem{board, 1});
            r.runtimeHandles[session.handle.get()] = this;

            fg = session.handle.get();
            port = 0;
            buf_manager_flag = b.bufManagerFlag;
            pMem0 = session.memory[0].get();
            pMem1 = session.memory[1].get();
            grabber_state = 1;
            hgrabberlog = this;
        }
    }
    tvxsim::joinUnlocked(lock, std::move(previous));
    lock.unlock();
    if (code == 0) {
        writelog(2, hgrabberlog, "Open_Grabber: board %d open", board);
    }
    return static_cast<int>(code);
}

int CTvx_grabber_GS::Set_Grabber_Size(int width, int height) {
    return tvxsim::grabberCall(
        this, "Set_Grabber_Size", {width, height},
        [&](std::unique_lock<std::mutex>& lock, Board& b) -> DWORD {
            int maxWidth = 0;
            int maxHeight = 0;
            sensorLimits(b.number, &maxWidth, &maxHeight);
            if (width < 1 || height < 1 || width > maxWidth || height > maxHeight) {
                return tvxsim::ErrOutOfRange;
            }
            if (b.acquiring) {
                return tvxsim::ErrWrongState;
            }
            // An unchanged size keeps the ring and its pictures. A new size rebuilds an allocated
            // ring with the same number of slots, so addresses from Get_Framebuffer_adr must be
            // fetched again.
            if (width == b.width && height == b.height) {
                return 0;
            }
            if (b.ring.empty()) {
                b.width = width;
                b.height = height;
                return 0;
            }
            return replaceRing(this, lock, width, height, static_cast<int>(b.ring.size()));
        });
}

int CTvx_grabber_GS::Set_DataFormat(unsigned format) {
    return tvxsim::grabberCall(this, "Set_DataFormat", {format},
                               [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
                                   if (b.acquiring) {
                                       return tvxsim::ErrWrongState;
                                   }
                                   // The value is not checked here; a format that differs from the
                                   // camera's shows up later as ErrDmaLength from
                                   // Check_DMA_Length.
                                   b.dataFormat = format;
                                   return 0;
                               });
}

int CTvx_grabber_GS::Set_Grabber_Param(int parameter, int value) {
    return tvxsim::grabberCall(
        this, "Set_Grabber_Param", {parameter, value},
        [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
            if (parameter != tvxsim::TimestampGrabberParameter || value < 0 || value > 3) {
                return tvxsim::ErrOutOfRange;
            }
            b.parameters[parameter] = value;
            return 0;
        });
}

int CTvx_grabber_GS::Allocate_Framebuffer(int count) {
    return tvxsim::grabberCall(this, "Allocate_Framebuffer", {count},
                               [&](std::unique_lock<std::mutex>& lock, Board& b) -> DWORD {
                                   if (count < 0 || count > tvxsim::MaxRingSize) {
                                       return tvxsim::ErrOutOfRange;
                                   }
                                   if (b.acquiring) {
                                       return tvxsim::ErrWrongState;
                                   }
                                   // A count of 0 means 4 buffers. Repeating the call, even with
                                   // the same count, replaces the ring and drops its pictures.
                                   const int buffers = count == 0 ? tvxsim::DefaultRingSize : count;
                                   return replaceRing(this, lock, b.width, b.height, buffers);
                               });
}

int CTvx_grabber_GS::Get_actual_size(unsigned* width, unsigned* height, unsigned* bitpix) {
    return tvxsim::grabberCall(this, "Get_actual_size", {},
                               [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
                                   if (width == nullptr || height == nullptr) {
                                       return tvxsim::ErrInvalidArgument;
                                   }
                                   *width = static_cast<unsigned>(b.width);
                                   *height = static_cast<unsigned>(b.height);
                                   if (bitpix != nullptr) {
                                       *bitpix = 16;
                                   }
                                   return 0;
                               });
}

int CTvx_grabber_GS::Start_Aquire(int count) {
    return tvxsim::grabberCall(this, "Start_Aquire", {count},
                               [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
                                   if (count < -1) {
                                       return tvxsim::ErrOutOfRange;
                                   }
                                   if (b.ring.empty()) {
                                       return tvxsim::ErrWrongState;
                                   }
                                   b.acquiring = true;
                                   ++b.starts;
                                   b.requested = count;
                                   b.produced = 0;
                                   b.counters = tvxsim::Counters{0, 0, 0, 0};
                                   for (const auto& slot : b.ring) {
                                       slot->picture = 0;
                                       slot->extracted = false;
                                       slot->intact = false;
                                       slot->stampPending = false;
                                   }
                                   if (tvxsim::Camera* camera = tvxsim::cameraOfBoard(b.number)) {
                                       camera->pendingTriggers.clear();
                                   }
                                   DWORD code = 0;
                                   try {
                                       if (!b.producer.joinable()) {
                                           tvxsim::startProducer(b);
                                       }
                                   } catch (const std::system_error&) {
                                       b.acquiring = false;
                                       code = tvxsim::ErrNoMemory;
                                   }
                                   tvxsim::notifyBoard(b.number);
                                   return code;
                               });
}

int CTvx_grabber_GS::Stop_Aquire() {
    return tvxsim::grabberCall(this, "Stop_Aquire", {},
                               [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
                                   b.acquiring = false;
                                   tvxsim::notifyBoard(b.number);
                                   return 0;
                               });
}
