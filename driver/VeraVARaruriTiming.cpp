/* Exposure, delay and timebases: counts in camera units, aligned to the camera's steps. A write
   the camera refuses changes nothing the driver sends later: the members take the camera's
   read-back, or keep their value when there is none. */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "VeraVARaruri.h"
#include "tvxRefusal.h"

namespace tvx {

namespace {

/* Exclusive upper bound of a 32-bit camera count. */
const double CountLimit = 4294967296.0;
const epicsUInt64 NanosecondsPerMillisecond = 1000000ULL;

bool isTimebase(epicsInt32 code) {
    return code >= 0 && code < VeraVARaruri::TimebaseCount;
}

/* The count cut down to a whole number of steps of stepNs nanoseconds; a step of 0 means the
   camera has no step and the count stays as it is. */
DWORD alignToStep(DWORD count, epicsUInt64 nsPerUnit, DWORD stepNs) {
    if (stepNs == 0) {
        return count;
    }
    const epicsUInt64 ns = static_cast<epicsUInt64>(count) * nsPerUnit;
    const epicsUInt64 rest = ns % stepNs;
    if (rest == 0) {
        return count;
    }
    return static_cast<DWORD>((ns - rest) / nsPerUnit);
}

/* A count longer than the camera's maximum (ms); a maximum of 0 is unknown and limits nothing. */
bool exceedsMaximum(DWORD count, epicsUInt64 nsPerUnit, DWORD maximumMs) {
    return maximumMs != 0 &&
           static_cast<epicsUInt64>(count) * nsPerUnit > maximumMs * NanosecondsPerMillisecond;
}

/* The timebase for an exposure of `seconds`: the coarsest in which it is a whole number as a
   float, or nanoseconds. The product in double precision can miss the whole number by a
   rounding step (0.000249 s is 248.99999999999997 us), so a whole count is rounded. When the
   count does not fit 32 bits, the next coarser timebase takes it, truncated (5.0000005 s is
   5000000 us). A result of CountLimit or more fits no timebase. */
int chooseTimebase(double seconds, double* count) {
    int code = 2;
    *count = trunc(static_cast<double>(VeraVARaruri::s2timebase[2]) * seconds);
    for (int whole = 0; whole < 2; ++whole) {
        const double units = static_cast<double>(VeraVARaruri::s2timebase[whole]) * seconds;
        const float unitsFloat = static_cast<float>(units);
        if (unitsFloat - floorf(unitsFloat) <= 0.0f) {
            code = whole;
            *count = round(units);
            break;
        }
    }
    while (*count >= CountLimit && code > 0) {
        --code;
        *count = trunc(static_cast<double>(VeraVARaruri::s2timebase[code]) * seconds);
    }
    return code;
}

/* The shortest decimal text that reads back as the same double: 5.0000005, not 5. */
std::string fullText(double value) {
    char text[32] = "";
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(text, sizeof(text), "%.*g", precision, value);
        if (strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

/* The result of sending (delay, exposure) to the camera and reading them back: a refusal when
   the camera did not take them (setErr) or did not answer the read-back (readErr). */
asynStatus delayExposureResult(asynUser* client, DWORD setErr, DWORD readErr, DWORD delay,
                               DWORD exposure) {
    if (setErr != 0) {
        if (readErr != 0) {
            TVX_LOG(DbgError, "Can't read actual exposure and delay. Error: 0x%x", readErr);
        }
        return TVX_REFUSE(client, DbgError,
                          "Unable to set TVX_SetDelayExposure(%u, %u). Error: 0x%x", delay,
                          exposure, setErr);
    }
    if (readErr != 0) {
        return TVX_REFUSE(client, DbgError, "Can't read actual exposure and delay. Error: 0x%x",
                          readErr);
    }
    return asynSuccess;
}

}  // namespace

asynStatus VeraVARaruri::setAcquireTime(epicsFloat64 value) {
    /* A running acquisition keeps its exposure timebase, which is refused as a setting then:
       the time is the nearest count of it. */
    const bool acquiring = getState() == ADStatusAcquire;
    /* Out of this range no timebase gives a 32-bit count (NaN fails the first test). */
    double units = CountLimit;
    int timebase = _exposureTimebase;
    if (value >= 0.0 && value * static_cast<double>(s2timebase[0]) < CountLimit) {
        if (acquiring) {
            units = round(static_cast<double>(s2timebase[timebase]) * value);
        } else {
            timebase = chooseTimebase(value, &units);
        }
    }
    if (units >= CountLimit) {
        if (acquiring) {
            return TVX_REFUSE(_client, DbgError,
                              "Acquire time %s s does not fit the exposure timebase (%s) of the "
                              "running acquisition.",
                              fullText(value).c_str(), TimebaseUnits[timebase]);
        }
        return TVX_REFUSE(_client, DbgError,
                          "Acquire time %s s is not an exposure the camera can take.",
                          fullText(value).c_str());
    }
    const DWORD count = static_cast<DWORD>(units);
    if (exceedsMaximum(count, Timebase2ns[timebase], _description.dwMaxExposure)) {
        return TVX_REFUSE(_client, DbgError,
                          "Acquire time %s s is above the camera's longest exposure, %u ms.",
                          fullText(value).c_str(), _description.dwMaxExposure);
    }
    const CameraTiming before = {_delayTime, _exposureTime, _delayTimebase, _exposureTimebase};
    /* The setters refuse with the camera's reason, which stays the client's message. */
    if (!acquiring && setExposureTimebaseWithMinExposure(timebase) != asynSuccess) {
        TVX_LOG(DbgError, "Unable to set required exposure");
        restoreTiming(before);
        return asynError;
    }
    if (setExposure(static_cast<epicsInt32>(count)) != asynSuccess) {
        restoreTiming(before);
        return asynError;
    }
    return asynSuccess;
}

void VeraVARaruri::restoreTiming(const CameraTiming& before) {
    _delayTime = before.delay;
    _exposureTime = before.exposure;
    _delayTimebase = before.delayTimebase;
    _exposureTimebase = before.exposureTimebase;
    DWORD err = _camera.TVX_SetTimebase(_delayTimebase, _exposureTimebase);
    if (err == 0) {
        err = _camera.TVX_SetDelayExposure(_delayTime, _exposureTime);
    }
    if (err != 0) {
        TVX_LOG(DbgError, "Unable to restore the exposure of before. Error: 0x%x", err);
    }
    CameraTiming now = {};
    if (_camera.TVX_GetDelayExposure(&now.delay, &now.exposure) == 0 &&
        _camera.TVX_GetTimebase(&now.delayTimebase, &now.exposureTimebase) == 0) {
        publishTiming(now);
    }
}

void VeraVARaruri::publishTiming(const CameraTiming& timing) {
    setIntegerParam(_asynAddr, TvxCamExposureId, static_cast<int>(timing.exposure));
    setIntegerParam(_asynAddr, TvxCamDelayId, static_cast<int>(timing.delay));
    setIntegerParam(_asynAddr, TvxCamExposureTimebaseId, timing.exposureTimebase);
    setIntegerParam(_asynAddr, TvxCamDelayTimebaseId, timing.delayTimebase);
    publishAcquireTime(timing.exposure, timing.exposureTimebase);
}

void VeraVARaruri::publishAcquireTime(DWORD exposure, WORD timebase) {
    if (isTimebase(timebase)) {
        setDoubleParam(_asynAddr, ADAcquireTime,
                       static_cast<double>(exposure) / static_cast<double>(s2timebase[timebase]));
    }
}

asynStatus VeraVARaruri::setExposureTimebaseWithMinExposure(epicsInt32 value) {
    const DWORD holdExposure = (value == 2) ? _description.dwMinExposure : 1;
    _camera.TVX_SetDelayExposure(_delayTime, holdExposure);
    return setExposureTimebase(value);
}

asynStatus VeraVARaruri::setExposure(epicsInt32 value) {
    /* _exposureTimebase is always a valid code: setExposureTimebase refuses any other. */
    const epicsUInt64 nsPerUnit = Timebase2ns[_exposureTimebase];
    DWORD exposure =
        alignToStep(static_cast<DWORD>(value), nsPerUnit, _description.dwMinExposureStep);
    if (static_cast<epicsUInt64>(exposure) * nsPerUnit < _description.dwMinExposure) {
        /* The first count of the timebase that reaches the shortest exposure. */
        exposure = static_cast<DWORD>((_description.dwMinExposure + nsPerUnit - 1) / nsPerUnit);
    }
    if (exceedsMaximum(exposure, nsPerUnit, _description.dwMaxExposure)) {
        return TVX_REFUSE(_client, DbgError, "Exposure %u %s is above the camera's longest, %u ms.",
                          exposure, TimebaseUnits[_exposureTimebase], _description.dwMaxExposure);
    }

    const DWORD delaySent = _delayTime;
    const DWORD setErr = _camera.TVX_SetDelayExposure(delaySent, exposure);
    if (setErr == 0) {
        _exposureTime = exposure;
    }
    DWORD delay = 0;
    DWORD exposureRead = 0;
    const DWORD readErr = _camera.TVX_GetDelayExposure(&delay, &exposureRead);
    if (readErr == 0) {
        _delayTime = delay;
        _exposureTime = exposureRead;
        setIntegerParam(_asynAddr, TvxCamExposureId, static_cast<int>(_exposureTime));
        publishAcquireTime(_exposureTime, _exposureTimebase);
    }
    return delayExposureResult(_client, setErr, readErr, delaySent, exposure);
}

asynStatus VeraVARaruri::setDelay(epicsInt32 value) {
    /* _delayTimebase is always a valid code: setDelayTimebase refuses any other. */
    const epicsUInt64 nsPerUnit = Timebase2ns[_delayTimebase];
    const DWORD delay =
        alignToStep(static_cast<DWORD>(value), nsPerUnit, _description.dwMinDelayStep);
    if (exceedsMaximum(delay, nsPerUnit, _description.dwMaxDelay)) {
        return TVX_REFUSE(_client, DbgError, "Delay %u %s is above the camera's longest, %u ms.",
                          delay, TimebaseUnits[_delayTimebase], _description.dwMaxDelay);
    }

    const DWORD setErr = _camera.TVX_SetDelayExposure(delay, _exposureTime);
    if (setErr == 0) {
        _delayTime = delay;
    }
    DWORD delayRead = 0;
    DWORD exposure = 0;
    const DWORD readErr = _camera.TVX_GetDelayExposure(&delayRead, &exposure);
    if (readErr == 0) {
        if (setErr != 0) {
            _delayTime = delayRead;
        }
        setIntegerParam(_asynAddr, TvxCamDelayId, static_cast<int>(delayRead));
    }
    return delayExposureResult(_client, setErr, readErr, delay, _exposureTime);
}

asynStatus VeraVARaruri::setDelayTimebase(epicsInt32 value) {
    if (!isTimebase(value)) {
        return TVX_REFUSE(_client, DbgError, "Delay timebase %d is none of 0 (ms), 1 (us), 2 (ns)",
                          value);
    }
    return sendTimebases(static_cast<WORD>(value), _exposureTimebase, TvxCamDelayTimebaseId);
}

asynStatus VeraVARaruri::setExposureTimebase(epicsInt32 value) {
    if (!isTimebase(value)) {
        return TVX_REFUSE(_client, DbgError,
                          "Exposure timebase %d is none of 0 (ms), 1 (us), 2 (ns)", value);
    }
    const asynStatus status =
        sendTimebases(_delayTimebase, static_cast<WORD>(value), TvxCamExposureTimebaseId);
    if (status == asynSuccess) {
        /* The same count in another unit is another acquire time. */
        publishTiming(CameraTiming{_delayTime, _exposureTime, _delayTimebase, _exposureTimebase});
    }
    return status;
}

asynStatus VeraVARaruri::sendTimebases(WORD delayTimebase, WORD exposureTimebase, int readBackId) {
    const DWORD setErr = _camera.TVX_SetTimebase(delayTimebase, exposureTimebase);
    if (setErr == 0) {
        _delayTimebase = delayTimebase;
        _exposureTimebase = exposureTimebase;
    }
    WORD delayRead = 0;
    WORD exposureRead = 0;
    const DWORD readErr = _camera.TVX_GetTimebase(&delayRead, &exposureRead);
    if (readErr == 0) {
        setIntegerParam(_asynAddr, readBackId,
                        readBackId == TvxCamDelayTimebaseId ? delayRead : exposureRead);
    } else if (setErr != 0) {
        TVX_LOG(DbgError, "Can't read actual exposure and delay timebase. Error: 0x%x", readErr);
    }
    if (setErr != 0) {
        return TVX_REFUSE(_client, DbgError, "Unable to set TVX_SetTimebase(%d, %d). Error: 0x%x",
                          delayTimebase, exposureTimebase, setErr);
    }
    if (readErr != 0) {
        return TVX_REFUSE(_client, DbgError,
                          "Can't read actual exposure and delay timebase. Error: 0x%x", readErr);
    }
    return asynSuccess;
}

}  // namespace tvx
