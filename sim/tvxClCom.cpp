#include <cstdio>
#include <cstring>
#include <utility>

#include "simState.h"
#include "tvx_cl_com.h"

using tvxsim::Camera;
using tvxsim::Registry;

namespace {

// Nanoseconds per count for timebase 0 (ms), 1 (µs) and 2 (ns).
constexpr uint64_t timebaseNs[3] = {1000000, 1000, 1};
constexpr uint64_t nsPerMs = 1000000;

/* Runs `body` on the object's camera with the lock held, after the call log, the fault
   switches, the open check and the cable check. */
template <typename Body>
DWORD cameraCall(const CTvx_cl_com* self, const char* operation, std::vector<long long> args,
                 Body body) {
    Registry& r = tvxsim::registry();
    // Held while the body runs and not recursive, so a body must not call another method of this
    // class or of CameraHead.
    std::lock_guard<std::mutex> lock(r.mutex);
    // Comes before the open check, so calls on a closed object reach enterCall too, and an armed
    // fault takes precedence over ErrNotOpen and leaves the camera untouched.
    if (DWORD fault = tvxsim::enterCall(operation, std::move(args))) {
        return fault;
    }
    auto session = r.cameraSessions.find(self);
    if (session == r.cameraSessions.end()) {
        return tvxsim::ErrNotOpen;
    }
    Camera& camera = tvxsim::cameraAt(session->second);
    // Checked on each call, not just at opening: the session outlives an unplugged cable and works
    // again once the camera is plugged in.
    if (!camera.plugged) {
        return tvxsim::ErrNoCamera;
    }
    return body(camera);
}

// The minimum is in nanoseconds and the maximum in milliseconds, as in the camera description. An
// exposure of 10000 at timebase 1 is 10,000,000 ns, within 1000 ns and 2000 ms. The timebase
// indexes the table directly and must be at most 2, which TVX_SetTimebase enforces.
bool inRange(DWORD count, WORD timebase, uint64_t minimumNs, uint64_t maximumMs) {
    const uint64_t ns = static_cast<uint64_t>(count) * timebaseNs[timebase];
    return ns >= minimumNs && ns <= maximumMs * nsPerMs;
}

}  // namespace

CTvx_cl_com::CTvx_cl_com() : hcamera(nullptr) {}

CTvx_cl_com::~CTvx_cl_com() {
    Registry& r = tvxsim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A leftover entry would make a later object at the same address appear open.
    r.cameraSessions.erase(this);
}

// Repeats the checks of cameraCall by hand, since there is no session to look up yet.
DWORD CTvx_cl_com::Open_Cam(DWORD num) {
    Registry& r = tvxsim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (DWORD fault = tvxsim::enterCall("Open_Cam", {static_cast<long long>(num)})) {
        return fault;
    }
    // Must precede cameraAt, which would create a camera for any number. Comparing as unsigned
    // also keeps huge values from turning negative in the cast below.
    if (num >= static_cast<DWORD>(tvxsim::MaxChannels)) {
        return tvxsim::ErrOutOfRange;
    }
    const int channel = static_cast<int>(num);
    if (!tvxsim::cameraAt(channel).plugged) {
        return tvxsim::ErrNoCamera;
    }
    // Opening again moves the object to the new channel; a failed attempt leaves the former
    // session in place.
    r.cameraSessions[this] = channel;
    hcamera = this;
    return 0;
}

// Does not look at the cable, so an object can be closed while its camera is unplugged. A fault
// armed for this call leaves the session open.
DWORD CTvx_cl_com::Close_Cam() {
    Registry& r = tvxsim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (DWORD fault = tvxsim::enterCall("Close_Cam", {})) {
        return fault;
    }
    hcamera = nullptr;
    // Erasing nothing means the object was not open. Only the session goes: the camera keeps its
    // settings and even its recording state.
    return r.cameraSessions.erase(this) == 1 ? 0 : tvxsim::ErrNotOpen;
}

DWORD CTvx_cl_com::TVX_GetCameraType(WORD* camtype, DWORD* serialnumber) {
    return cameraCall(this, "TVX_GetCameraType", {}, [&](Camera& c) -> DWORD {
        // Both pointers are checked before either is written, so a failing call leaves no partial
        // result.
        if (camtype == nullptr || serialnumber == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *camtype = c.type;
        *serialnumber = c.serial;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetCameraDescriptor(TVX_Camera_Description* description) {
    return cameraCall(this, "TVX_GetCameraDescriptor", {}, [&](Camera& c) -> DWORD {
        if (description == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *description = c.description;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetInfo(DWORD infotype, void* buf, int size) {
    return cameraCall(this, "TVX_GetInfo", {infotype, size}, [&](Camera& c) -> DWORD {
        if (buf == nullptr || size <= 0) {
            return tvxsim::ErrInvalidArgument;
        }
        // Any other infotype gives a null text and is refused below.
        const std::string* text = infotype == tvxsim::InfoName              ? &c.info
                                  : infotype == tvxsim::InfoFirmwareVersion ? &c.firmware
                                                                            : nullptr;
        if (text == nullptr) {
            return tvxsim::ErrOutOfRange;
        }
        // The size includes the terminator, and longer text is cut: a size of 4 yields three
        // characters. Passing the text through "%s" keeps percent signs in it from being read as
        // formats.
        std::snprintf(static_cast<char*>(buf), static_cast<size_t>(size), "%s", text->c_str());
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetTemperature(SHORT* sensor, SHORT* camera, SHORT* external) {
    return cameraCall(this, "TVX_GetTemperature", {}, [&](Camera& c) -> DWORD {
        // All three outputs are mandatory, even for a caller interested in one temperature.
        if (sensor == nullptr || camera == nullptr || external == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *sensor = tvxsim::temperatureNow(c, 0);
        *camera = tvxsim::temperatureNow(c, 1);
        *external = tvxsim::temperatureNow(c, 2);
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_SetRecordingState(WORD state) {
    return cameraCall(this, "TVX_SetRecordingState", {state}, [&](Camera& c) -> DWORD {
        if (state > 1) {
            return tvxsim::ErrOutOfRange;
        }
        if (state != c.recording) {
            c.recording = state;
            c.pendingTriggers.clear();
            c.busyUntil = tvxsim::Clock::time_point();
            tvxsim::notifyAllBoards();
        }
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetRecordingState(WORD* state) {
    return cameraCall(this, "TVX_GetRecordingState", {}, [&](Camera& c) -> DWORD {
        if (state == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *state = c.recording;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_ArmCamera() {
    return cameraCall(this, "TVX_ArmCamera", {}, [&](Camera& c) -> DWORD {
        // Keeps the picture size constant during a recording; deliver compares it with the board's
        // size for every picture.
        if (c.recording == 1) {
            return tvxsim::ErrWrongState;
        }
        const WORD* roi = c.roi;
        // The region must not be empty, and its exclusive end may equal the sensor size: 2560
        // passes on the default camera, 2561 does not. A refused region leaves the actual size as
        // it was.
        if (roi[2] <= roi[0] || roi[3] <= roi[1] || roi[2] > c.description.wMaxHorzResStd ||
            roi[3] > c.description.wMaxVertResStd) {
            return tvxsim::ErrOutOfRange;
        }
        c.actualWidth = static_cast<DWORD>(roi[2] - roi[0]);
        c.actualHeight = static_cast<DWORD>(roi[3] - roi[1]);
        return 0;
    });
}

// A refused trigger is not an error: the call returns 0 with *triggered at 0 when the camera is
// busy or in mode 0. Only a camera that is not recording gives ErrWrongState.
DWORD CTvx_cl_com::TVX_ForceTrigger(WORD* triggered) {
    return cameraCall(this, "TVX_ForceTrigger", {}, [&](Camera& c) -> DWORD {
        if (triggered == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        if (c.recording != 1) {
            return tvxsim::ErrWrongState;
        }
        *triggered = c.triggerMode != 0 && tvxsim::acceptTrigger(c) ? 1 : 0;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetTriggerMode(WORD* mode) {
    return cameraCall(this, "TVX_GetTriggerMode", {}, [&](Camera& c) -> DWORD {
        if (mode == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *mode = c.triggerMode;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_SetTriggerMode(WORD mode) {
    return cameraCall(this, "TVX_SetTriggerMode", {mode}, [&](Camera& c) -> DWORD {
        if (mode > 2) {
            return tvxsim::ErrOutOfRange;
        }
        c.triggerMode = mode;
        tvxsim::notifyAllBoards();
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_SetDelayExposure(DWORD delay, DWORD exposure) {
    return cameraCall(this, "TVX_SetDelayExposure", {delay, exposure}, [&](Camera& c) -> DWORD {
        const TVX_Camera_Description& d = c.description;
        // Both values are judged in the current timebases and before either is stored, so a bad
        // exposure also leaves the delay unchanged. Callers who want other units set the timebase
        // first.
        if (!inRange(delay, c.delayTimebase, d.dwMinDelay, d.dwMaxDelay) ||
            !inRange(exposure, c.exposureTimebase, d.dwMinExposure, d.dwMaxExposure)) {
            return tvxsim::ErrOutOfRange;
        }
        // No wake-up is sent. A source waiting for its next picture keeps that time and uses the
        // new values from then on.
        c.delay = delay;
        c.exposure = exposure;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetDelayExposure(DWORD* delay, DWORD* exposure) {
    return cameraCall(this, "TVX_GetDelayExposure", {}, [&](Camera& c) -> DWORD {
        if (delay == nullptr || exposure == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *delay = c.delay;
        *exposure = c.exposure;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_SetTimebase(WORD delay, WORD exposure) {
    return cameraCall(this, "TVX_SetTimebase", {delay, exposure}, [&](Camera& c) -> DWORD {
        // Guards the table lookup in inRange, which has no bound of its own.
        if (delay > 2 || exposure > 2) {
            return tvxsim::ErrOutOfRange;
        }
        // The counts stay as they are and so change their meaning: an exposure of 10000 is 10 ms
        // at timebase 1 but 10 s at timebase 0, which framePeriodNs then cuts to the 2 s maximum.
        c.delayTimebase = delay;
        c.exposureTimebase = exposure;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetTimebase(WORD* delay, WORD* exposure) {
    return cameraCall(this, "TVX_GetTimebase", {}, [&](Camera& c) -> DWORD {
        if (delay == nullptr || exposure == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *delay = c.delayTimebase;
        *exposure = c.exposureTimebase;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_SetTimestampMode(WORD mode) {
    return cameraCall(this, "TVX_SetTimestampMode", {mode}, [&](Camera& c) -> DWORD {
        // Modes 0 to 3 are accepted; the camera only stores the value here, for the getters to
        // return.
        if (mode > 3) {
            return tvxsim::ErrOutOfRange;
        }
        c.timestampMode = mode;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetTimestampMode(WORD* mode) {
    return cameraCall(this, "TVX_GetTimestampMode", {}, [&](Camera& c) -> DWORD {
        if (mode == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *mode = c.timestampMode;
        return 0;
    });
}

// Sets no clock: the call is subject to the usual log, fault, open and cable checks and then
// succeeds.
DWORD CTvx_cl_com::TVX_SetCameraToCurrentTime() {
    return cameraCall(this, "TVX_SetCameraToCurrentTime", {}, [](Camera&) -> DWORD { return 0; });
}

// Reports the size fixed by the last successful TVX_ArmCamera, or the full default size before
// that, not a region set since.
DWORD CTvx_cl_com::TVX_GetActualSize(DWORD* width, DWORD* height) {
    return cameraCall(this, "TVX_GetActualSize", {}, [&](Camera& c) -> DWORD {
        if (width == nullptr || height == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *width = c.actualWidth;
        *height = c.actualHeight;
        return 0;
    });
}

// Returns the region as requested, which may differ from TVX_GetActualSize until the camera is
// armed.
DWORD CTvx_cl_com::TVX_GetROI(WORD* x0, WORD* y0, WORD* x1, WORD* y1) {
    return cameraCall(this, "TVX_GetROI", {}, [&](Camera& c) -> DWORD {
        if (x0 == nullptr || y0 == nullptr || x1 == nullptr || y1 == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *x0 = c.roi[0];
        *y0 = c.roi[1];
        *x1 = c.roi[2];
        *y1 = c.roi[3];
        return 0;
    });
}

// The answer is fixed at 1 by 1, whatever maximum the description states, but the camera must
// still be open and plugged in.
DWORD CTvx_cl_com::TVX_GetBinning(WORD* horizontal, WORD* vertical) {
    return cameraCall(this, "TVX_GetBinning", {}, [&](Camera&) -> DWORD {
        if (horizontal == nullptr || vertical == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *horizontal = 1;
        *vertical = 1;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetBitAlignment(WORD* alignment) {
    return cameraCall(this, "TVX_GetBitAlignment", {}, [&](Camera&) -> DWORD {
        if (alignment == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *alignment = 1;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetLut(WORD* identifier, WORD* parameter) {
    return cameraCall(this, "TVX_GetLut", {}, [&](Camera&) -> DWORD {
        if (identifier == nullptr || parameter == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *identifier = 0;
        *parameter = 0;
        return 0;
    });
}

// A reported figure only: framePeriodNs takes its timing from delay, exposure and readout time
// instead.
DWORD CTvx_cl_com::TVX_GetPixelRate(DWORD* rate) {
    return cameraCall(this, "TVX_GetPixelRate", {}, [&](Camera& c) -> DWORD {
        if (rate == nullptr) {
            return tvxsim::ErrInvalidArgument;
        }
        *rate = c.pixelRate;
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_GetTransferParameter(void* buf, int length) {
    return cameraCall(this, "TVX_GetTransferParameter", {length}, [&](Camera& c) -> DWORD {
        // The length must match the structure exactly; a larger buffer is refused as well.
        if (buf == nullptr || length != static_cast<int>(sizeof(TVX_CL_TRANSFER_PARAM))) {
            return tvxsim::ErrInvalidArgument;
        }
        std::memcpy(buf, &c.transfer, sizeof(c.transfer));
        return 0;
    });
}

DWORD CTvx_cl_com::TVX_SetTransferParameter(void* buf, int length) {
    return cameraCall(this, "TVX_SetTransferParameter", {length}, [&](Camera& c) -> DWORD {
        if (buf == nullptr || length != static_cast<int>(sizeof(TVX_CL_TRANSFER_PARAM))) {
            return tvxsim::ErrInvalidArgument;
        }
        // Stored as given, with no check of the fields. The bytewise copy also works for a buffer
        // that is not aligned for the structure.
        std::memcpy(&c.transfer, buf, sizeof(c.transfer));
        return 0;
    });
}
