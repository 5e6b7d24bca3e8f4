/*
 * Times a run of empty waits from its first noFrame() and calls back once when it reaches the
 * armed timeout, then once more at the next frame.
 */
#include "fgFrameWatchdog.h"

namespace fg {

void FrameWatchdog::arm(double seconds) {
    _timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    _waitingSince = Clock::time_point();
    _stalled = false;
}

void FrameWatchdog::frameArrived() {
    _waitingSince = Clock::time_point();
    if (_stalled) {
        _stalled = false;
        if (_callback) {
            _callback(false);
        }
    }
}

void FrameWatchdog::noFrame() {
    if (_timeout == Clock::duration::zero() || _stalled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // With a 2 s timeout, misses at 10.0 s, 11.5 s and 12.0 s start the count, do nothing and
    // report the stall.
    if (_waitingSince == Clock::time_point()) {
        _waitingSince = now;
    } else if (now - _waitingSince >= _timeout) {
        _stalled = true;
        if (_callback) {
            _callback(true);
        }
    }
}

}  // namespace fg
