#ifndef FG_FRAME_WATCHDOG_H
#define FG_FRAME_WATCHDOG_H

#include <chrono>

#include <boost/function.hpp>

namespace fg {

/* Tells when no frame has come for a while, from the grabber's own waits for pictures: nothing
   is measured while frames come, the clock is read only when a wait gave no picture. All calls
   but setCallback and arm come from the acquisition thread; those two are made while it is
   parked. */
class FrameWatchdog {
  public:
    /* Called with true once no frame has come for the time armed, with false at the next frame. */
    typedef boost::function<void(bool stalled)> StallCallback;

    void setCallback(const StallCallback& callback) { _callback = callback; }
    /* For the next acquisition; 0 or less: frames may rightly wait (triggers), no watch. */
    void arm(double seconds);
    void frameArrived();
    void noFrame();

  private:
    typedef std::chrono::steady_clock Clock;

    StallCallback _callback;
    Clock::duration _timeout{};
    /* When the waits without a frame began; the epoch while frames come. */
    Clock::time_point _waitingSince{};
    bool _stalled = false;
};

}  // namespace fg

#endif
