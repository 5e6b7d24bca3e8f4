#ifndef SIM_GRABBER_CALL_H
#define SIM_GRABBER_CALL_H

#include <utility>

#include "simState.h"

namespace tvxsim {

/* The board the object has open, or null (expects Registry::mutex held). */
inline Board* boardOfSession(const CTvx_grabber_GS* self) {
    Registry& r = registry();
    auto session = r.grabberSessions.find(self);
    return session == r.grabberSessions.end() ? nullptr : &boardAt(session->second.board);
}

/* Runs `body(lock, board)` after the call log, the fault switches and the open check; `body`
   may unlock while it waits or copies but returns with the lock held. A failure is kept as
   the board's last error for Grb_Error. */
template <typename Body>
int grabberCall(const CTvx_grabber_GS* self, const char* operation, std::vector<long long> args,
                Body body) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    DWORD code = enterCall(operation, std::move(args));
    if (code == 0) {
        Board* board = boardOfSession(self);
        code = board == nullptr ? ErrNotOpen : body(lock, *board);
    }
    if (code != 0) {
        if (Board* board = boardOfSession(self)) {
            board->lastError = code;
        }
    }
    return static_cast<int>(code);
}

/* Joins a stopped frame source without the lock. */
inline void joinUnlocked(std::unique_lock<std::mutex>& lock, std::thread thread) {
    if (thread.joinable()) {
        lock.unlock();
        thread.join();
        lock.lock();
    }
}

}  // namespace tvxsim

#endif
