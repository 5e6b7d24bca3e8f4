#include <sys/prctl.h>

#include <algorithm>
#include <cmath>

#include "simState.h"

namespace tvxsim {

namespace {

// Nanoseconds per count, indexed by the timebase setting: 0 ms, 1 µs, 2 ns.
constexpr uint64_t timebaseNs[3] = {1000000, 1000, 1};
constexpr uint64_t nsPerMs = 1000000;

uint64_t clampedNs(DWORD count, WORD timebase, uint64_t minimumNs, uint64_t maximumNs) {
    // Widened before multiplying, as a 32-bit product would overflow: 10000 counts of 1 ms are
    // already 10,000,000,000 ns.
    const uint64_t ns = static_cast<uint64_t>(count) * timebaseNs[std::min<WORD>(timebase, 2)];
    return std::min(std::max(ns, minimumNs), maximumNs);
}

// A negative request means no limit; otherwise production stops once that many pictures exist.
bool isActive(const Board& b, const Camera* c) {
    return b.acquiring && c != nullptr && c->plugged && c->recording == 1 && !b.stalled &&
           !b.ring.empty() && (b.requested < 0 || b.produced < b.requested);
}

void deliver(Board& b, const Camera& c) {
    const int32_t picture = ++b.produced;
    Slot& slot = *b.ring[static_cast<size_t>(picture - 1) % b.ring.size()];
    const bool intact = b.dataFormat == c.transfer.DataFormat &&
                        static_cast<DWORD>(b.width) == c.actualWidth &&
                        static_cast<DWORD>(b.height) == c.actualHeight;
    if (slot.picture > 0 && !slot.extracted) {
        ++b.counters.overwritten;
    }
    slot.picture = picture;
    slot.extracted = false;
    slot.intact = intact;
    if (slot.copies > 0) {
        slot.stampPending = true;
    } else {
        stampPicture(slot.pixels.data(), slot.width, picture);
    }
    ++b.counters.produced;
    notifyBoard(b.number);
}

void runFrameSource(int boardNumber, uint64_t generation) {
    /* A camera's pictures come on time; the default slack of a thread's timed waits would hold
       each back by up to 50 us. */
    prctl(PR_SET_TIMERSLACK, 1UL);
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::condition_variable& changed = boardChanged(boardNumber);
    bool resync = true;
    Clock::time_point next;
    uint64_t start = 0;
    for (;;) {
        auto found = r.boards.find(boardNumber);
        if (found == r.boards.end() || found->second->generation != generation) {
            return;
        }
        Board& b = *found->second;
        if (b.starts != start) {
            start = b.starts;
            resync = true;
        }
        Camera* c = cameraOfBoard(boardNumber);
        if (!isActive(b, c)) {
            resync = true;
            changed.wait(lock);
            continue;
        }
        if (b.freeRunning) {
            const Slot& slot = *b.ring[static_cast<size_t>(b.produced) % b.ring.size()];
            const bool passed = static_cast<uint64_t>(slot.picture) < b.counters.reported;
            if (slot.picture > 0 && !passed) {
                changed.wait(lock);
            } else {
                deliver(b, *c);
            }
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (c->triggerMode == 0) {
            const auto period = std::chrono::nanoseconds(framePeriodNs(*c, &b));
            if (resync) {
                next = now + period;
                resync = false;
            }
            if (now < next) {
                changed.wait_until(lock, next);
                continue;
            }
            deliver(b, *c);
            next += period;
            if (next <= now) {
                next = now + period;
            }
            continue;
        }
        resync = true;
        if (c->pendingTriggers.empty()) {
            changed.wait(lock);
            continue;
        }
        const Clock::time_point due =
            c->pendingTriggers.front() + std::chrono::nanoseconds(b.extraDelayNs);
        if (now < due) {
            changed.wait_until(lock, due);
            continue;
        }
        c->pendingTriggers.pop_front();
        deliver(b, *c);
    }
}

}  // namespace

uint64_t framePeriodNs(const Camera& c, const Board* b) {
    const TVX_Camera_Description& d = c.description;
    const uint64_t delay = clampedNs(c.delay, c.delayTimebase, d.dwMinDelay,
                                     static_cast<uint64_t>(d.dwMaxDelay) * nsPerMs);
    const uint64_t exposure = clampedNs(c.exposure, c.exposureTimebase, d.dwMinExposure,
                                        static_cast<uint64_t>(d.dwMaxExposure) * nsPerMs);
    const uint64_t extra = b != nullptr ? b->extraDelayNs : 0;
    // Readout overlaps the exposure, so the longer one counts: 10 ms of delay plus exposure with 4
    // ms of readout gives 10 ms, with 15 ms of readout 15 ms.
    return std::max(delay + exposure, c.readoutNs) + extra;
}

bool acceptTrigger(Camera& c) {
    const Clock::time_point now = Clock::now();
    if (c.exposureHeld || now < c.busyUntil) {
        return false;
    }
    c.busyUntil = now + std::chrono::nanoseconds(framePeriodNs(c, nullptr));
    c.pendingTriggers.push_back(c.busyUntil);
    notifyAllBoards();
    return true;
}

SHORT temperatureNow(const Camera& c, int which) {
    if (!c.temperatureDrift) {
        return c.temperatures[which];
    }
    static constexpr double periodSeconds[3] = {1200.0, 1800.0, 2400.0};
    const double seconds = std::chrono::duration<double>(Clock::now() - c.powerOn).count();
    // The sine rounds to -1, 0 or 1 degree. A sensor set to -10 reads -9 a quarter period (300 s)
    // after power-on.
    const double drift = std::sin(2.0 * 3.14159265358979323846 * seconds / periodSeconds[which]);
    return static_cast<SHORT>(c.temperatures[which] + std::lround(drift));
}

DWORD pictureStatus(const Board& b, int32_t picture) {
    if (picture < 1 || picture > b.produced || b.ring.empty()) {
        return ErrNotInRing;
    }
    const Slot& slot = *b.ring[static_cast<size_t>(picture - 1) % b.ring.size()];
    // In a ring of 4, picture 6 replaces picture 2 in slot 1, so asking for 2 then finds 6.
    if (slot.picture != picture) {
        return ErrOverwritten;
    }
    return slot.intact ? 0 : ErrDmaLength;
}

void beginCopy(Slot& slot) {
    ++slot.copies;
}

void endCopy(Slot& slot) {
    if (--slot.copies == 0 && slot.stampPending) {
        stampPicture(slot.pixels.data(), slot.width, slot.picture);
        slot.stampPending = false;
    }
}

// Only marks the thread as outdated. The caller must notify Registry::changed to wake it, and
// release the lock before joining, because the thread needs the lock to see its new generation.
std::thread stopProducer(Board& b) {
    b.generation = ++registry().generations;
    return std::move(b.producer);
}

// Any earlier thread must have been taken out with stopProducer first: assigning over a joinable
// std::thread terminates the program.
void startProducer(Board& b) {
    b.generation = ++registry().generations;
    b.producer = std::thread(runFrameSource, b.number, b.generation);
}

}  // namespace tvxsim
