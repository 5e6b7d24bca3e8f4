/*
 * Gives the grabber base class its idle state, a log function that discards its input, and a
 * memory check that reports success unless a fault is armed.
 */
#include <cstdio>

#include "simState.h"
#include "tvx_grabber.h"

CTvx_grabber::CTvx_grabber()
    : fg(nullptr),
      port(0),
      buf_manager_flag(0),
      pMem0(nullptr),
      pMem1(nullptr),
      grabber_state(0),
      hgrabberlog(nullptr) {}

CTvx_grabber::~CTvx_grabber() = default;

int CTvx_grabber::Check_DRAM_Status(char* text, int length, int* status) {
    {
        tvxsim::Registry& r = tvxsim::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (DWORD fault = tvxsim::enterCall("Check_DRAM_Status", {length})) {
            return static_cast<int>(fault);
        }
    }
    // Both outputs are optional; a short buffer gets a terminated prefix, so length 5 yields
    // "DRAM".
    if (text != nullptr && length > 0) {
        std::snprintf(text, static_cast<size_t>(length), "%s", "DRAM ok");
    }
    if (status != nullptr) {
        *status = 0;
    }
    return 0;
}

void CTvx_grabber::writelog(DWORD, TVX_HANDLE, const char*, ...) {}
