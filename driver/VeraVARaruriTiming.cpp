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
/* What a refusal says was sent to the camera. */
const size_t SentTextSize = 64;

/* The exposure timebase of a read-back that gave none: no acquire time follows from it. */
const WORD UnknownTimebase = VeraVARaruri::TimebaseCount;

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

/* The result of sending a setting to the camera and reading it back: a refusal with what was
   sent when the camera did not take it (and the failed read-back in the log), else with the
   read-back when that failed; each with the error code. */
asynStatus sendResult(asynUser* client, const char* sent, DWORD setErr, const char* readBack,
                      DWORD readErr) {
    if (setErr != 0) {
        if (readErr != 0) {
            TVX_REPORT(client, DbgError, "%s. Error: 0x%x", readBack, readErr);
        }
        return TVX_REFUSE(client, DbgError, "%s. Error: 0x%x", sent, setErr);
    }
    if (readErr != 0) {
        return TVX_REFUSE(client, DbgError, "%s. Error: 0x%x", readBack, readErr);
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
        TVX_REPORT(pasynUserSelf, DbgError, "Unable to set required exposure");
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
        TVX_REPORT(pasynUserSelf, DbgError, "Unable to restore the exposure of before. Error: 0x%x",
                   err);
    }
    publishReadBack(readTiming());
}

VeraVARaruri::TimingReadBack VeraVARaruri::readTiming() {
    TimingReadBack readBack = {};
    readBack.countsError =
        _camera.TVX_GetDelayExposure(&readBack.timing.delay, &readBack.timing.exposure);
    readBack.timebasesError =
        _camera.TVX_GetTimebase(&readBack.timing.delayTimebase, &readBack.timing.exposureTimebase);
    return readBack;
}

void VeraVARaruri::publishReadBack(const TimingReadBack& readBack) {
    const CameraTiming& timing = readBack.timing;
    if (readBack.timebasesError == 0) {
        publishTimebases(timing.delayTimebase, timing.exposureTimebase);
    }
    if (readBack.countsError == 0) {
        publishCounts(timing.delay, timing.exposure,
                      readBack.timebasesError == 0 ? timing.exposureTimebase : UnknownTimebase);
    }
}

void VeraVARaruri::publishTiming(const CameraTiming& timing) {
    publishTimebases(timing.delayTimebase, timing.exposureTimebase);
    publishCounts(timing.delay, timing.exposure, timing.exposureTimebase);
}

void VeraVARaruri::publishTimebases(WORD delayTimebase, WORD exposureTimebase) {
    setIntegerParam(_asynAddr, TvxCamExposureTimebaseId, exposureTimebase);
    setIntegerParam(_asynAddr, TvxCamDelayTimebaseId, delayTimebase);
}

void VeraVARaruri::publishCounts(DWORD delay, DWORD exposure, WORD exposureTimebase) {
    setIntegerParam(_asynAddr, TvxCamExposureId, static_cast<int>(exposure));
    setIntegerParam(_asynAddr, TvxCamDelayId, static_cast<int>(delay));
    if (isTimebase(exposureTimebase)) {
        setDoubleParam(
            _asynAddr, ADAcquireTime,
            static_cast<double>(exposure) / static_cast<double>(s2timebase[exposureTimebase]));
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
    return sendDelayExposure(_delayTime, exposure);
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
    return sendDelayExposure(delay, _exposureTime);
}

asynStatus VeraVARaruri::sendDelayExposure(DWORD delay, DWORD exposure) {
    const DWORD setErr = _camera.TVX_SetDelayExposure(delay, exposure);
    if (setErr == 0) {
        _delayTime = delay;
        _exposureTime = exposure;
    }
    DWORD delayRead = 0;
    DWORD exposureRead = 0;
    const DWORD readErr = _camera.TVX_GetDelayExposure(&delayRead, &exposureRead);
    if (readErr == 0) {
        _delayTime = delayRead;
        _exposureTime = exposureRead;
        publishCounts(_delayTime, _exposureTime, _exposureTimebase);
    }
    char sent[SentTextSize];
    snprintf(sent, sizeof(sent), "Unable to set TVX_SetDelayExposure(%u, %u)", delay, exposure);
    return sendResult(_client, sent, setErr, "Can't read actual exposure and delay", readErr);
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
    }
    char sent[SentTextSize];
    snprintf(sent, sizeof(sent), "Unable to set TVX_SetTimebase(%d, %d)", delayTimebase,
             exposureTimebase);
    return sendResult(_client, sent, setErr, "Can't read actual exposure and delay timebase",
                      readErr);
}

}  // namespace tvx
