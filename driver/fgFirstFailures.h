#ifndef FG_FIRST_FAILURES_H
#define FG_FIRST_FAILURES_H

#include <atomic>

namespace fg {

/* The kinds of failure (one bit each) an acquisition has met, so that each is logged once: the
   lost count tells how often it happened. Reset by a start, while the acquisition thread that
   reports the failures is parked. */
class FirstFailures {
  public:
    void reset() { _met = 0; }
    /* True the first time `kind` fails since the reset. */
    bool first(unsigned int kind) { return (_met.fetch_or(kind) & kind) == 0; }

  private:
    std::atomic<unsigned int> _met{0};
};

}  // namespace fg

#endif
