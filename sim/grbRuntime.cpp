#include <utility>

#include "grb_runtime.h"
#include "simGrabberCall.h"

using tvxsim::Board;
using tvxsim::Registry;

namespace {

/* Runs `body(lock, board, session)` for a runtime handle after the call log and the fault
   switches; a failure is kept as the board's last error. */
template <typename Body>
DWORD runtimeCall(const Grb_Struct_s* fg, const char* operation, std::vector<long long> args,
                  Body body) {
    // The lock comes first because enterCall changes the log and the fault table without locking.
    Registry& r = tvxsim::registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    // Runs before the handle is looked at, so a call with an unknown handle is still logged, and
    // an injected fault takes precedence over ErrNotOpen.
    DWORD code = tvxsim::enterCall(operation, std::move(args));
    auto owner = r.runtimeHandles.find(fg);
    const CTvx_grabber_GS* self = owner == r.runtimeHandles.end() ? nullptr : owner->second;
    if (code == 0) {
        // The body runs only for a known handle and without an injected fault, so it may rely on
        // self being non-null.
        code = self == nullptr ? tvxsim::ErrNotOpen : body(lock, self);
    }
    // A success leaves the earlier error in place. The board is looked up again here because a
    // waiting body gives up the mutex and the session may have changed meanwhile.
    if (code != 0 && self != nullptr) {
        if (Board* board = tvxsim::boardOfSession(self)) {
            board->lastError = code;
        }
    }
    return code;
}

// Compares addresses with the session's two memories. Needs the registry lock and a registered
// session, since at() throws for an unknown one.
bool isBoardMemory(const CTvx_grabber_GS* self, const dma_mem* mem) {
    const auto& session = tvxsim::registry().grabberSessions.at(self);
    return mem == session.memory[0].get() || mem == session.memory[1].get();
}

/* Parameter 5210 of picture `picture`: its byte length into the size_t at `value`. */
DWORD transferLength(const CTvx_grabber_GS* self, int parameter, void* value, unsigned int port,
                     frameindex_t picture) {
    if (value == nullptr) {
        return tvxsim::ErrInvalidArgument;
    }
    if (parameter != tvxsim::TransferLengthParameter || port != 0) {
        return tvxsim::ErrOutOfRange;
    }
    const Board& board = *tvxsim::boardOfSession(self);
    // A non-zero picture status is passed on and the caller's value stays untouched. Otherwise the
    // length follows from the board size: 100 by 50 pixels give 100 * 50 * 2 = 10000 bytes.
    if (DWORD status = tvxsim::pictureStatus(board, picture)) {
        return status;
    }
    *static_cast<size_t*>(value) =
        static_cast<size_t>(board.width) * static_cast<size_t>(board.height) * sizeof(uint16_t);
    return 0;
}

}  // namespace

extern "C" {

frameindex_t Grb_getLastPicNumberBlockingEx(Grb_Struct_s* fg, frameindex_t picnr, unsigned int port,
                                            int timeout, dma_mem* mem) {
    frameindex_t last = -1;
    runtimeCall(fg, "Grb_getLastPicNumberBlockingEx", {picnr, port, timeout},
                [&](std::unique_lock<std::mutex>& lock, const CTvx_grabber_GS* self) -> DWORD {
                    if (timeout < 0 || picnr < 1 || (mem != nullptr && !isBoardMemory(self, mem))) {
                        return tvxsim::ErrInvalidArgument;
                    }
                    if (port != 0) {
                        return tvxsim::ErrOutOfRange;
                    }
                    const auto deadline = tvxsim::Clock::now() + std::chrono::milliseconds(timeout);
                    for (;;) {
                        const Board* b = tvxsim::boardOfSession(self);
                        if (b == nullptr) {
                            return tvxsim::ErrNotOpen;
                        }
                        if (b->produced >= picnr) {
                            last = b->produced;
                            return 0;
                        }
                        const bool coming =
                            b->acquiring && (b->requested < 0 || picnr <= b->requested);
                        if (!coming || tvxsim::Clock::now() >= deadline) {
                            return tvxsim::ErrTimeout;
                        }
                        tvxsim::boardChanged(b->number).wait_until(lock, deadline);
                    }
                });
    return last;
}

int Grb_getParameter(Grb_Struct_s* fg, int parameter, void* value, unsigned int port) {
    return static_cast<int>(runtimeCall(
        fg, "Grb_getParameter", {parameter, port},
        [&](std::unique_lock<std::mutex>&, const CTvx_grabber_GS* self) -> DWORD {
            // value works in both directions: it brings the picture number in as a size_t and is
            // overwritten with the byte length. Null becomes picture 0 here only to avoid the
            // read, and transferLength then rejects it.
            const frameindex_t picture =
                value != nullptr ? static_cast<frameindex_t>(*static_cast<size_t*>(value)) : 0;
            return transferLength(self, parameter, value, port, picture);
        }));
}

int Grb_getParameterEx(Grb_Struct_s* fg, int parameter, void* value, unsigned int port,
                       dma_mem* mem, frameindex_t picnr) {
    return static_cast<int>(
        runtimeCall(fg, "Grb_getParameterEx", {parameter, port, picnr},
                    [&](std::unique_lock<std::mutex>&, const CTvx_grabber_GS* self) -> DWORD {
                        // Here the memory is required, unlike in the blocking call, where null is
                        // allowed.
                        if (mem == nullptr || !isBoardMemory(self, mem)) {
                            return tvxsim::ErrInvalidArgument;
                        }
                        return transferLength(self, parameter, value, port, picnr);
                    }));
}

// Does not go through runtimeCall, which would store this call's own failure over the error being
// asked for. Reading does not clear the stored error.
int Grb_Error(Grb_Struct_s* fg) {
    Registry& r = tvxsim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (DWORD fault = tvxsim::enterCall("Grb_Error", {})) {
        return static_cast<int>(fault);
    }
    auto owner = r.runtimeHandles.find(fg);
    if (owner == r.runtimeHandles.end()) {
        return static_cast<int>(tvxsim::ErrNotOpen);
    }
    const Board* board = tvxsim::boardOfSession(owner->second);
    return board == nullptr ? static_cast<int>(tvxsim::ErrNotOpen)
                            : static_cast<int>(board->lastError);
}

}  // extern "C"
