/* Exposure, delay and timebases: counts in camera units, aligned to the camera's steps. */

#include <math.h>

#include "VeraVARaruri.h"
#include "utsDebug.h"

namespace tvx {

namespace {

/* Exclusive upper bound of a 32-bit camera count. */
const double CountLimit = 4294967296.0;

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

/* The coarsest timebase in which seconds is a whole number as a float, with that count. The
   product in double precision can miss the whole number by a rounding step (0.000249 s is
   248.99999999999997 us), so a whole count is rounded, not truncated. */
int chooseTimebase(double seconds, double* count) {
    for (int code = 0; code < 2; ++code) {
        const double units = static_cast<double>(VeraVARaruri::s2timebase[code]) * seconds;
        const float unitsFloat = static_cast<float>(units);
        if (unitsFloat - floorf(unitsFloat) <= 0.0f) {
            *count = round(units);
            return code;
        }
    }
    *count = static_cast<double>(VeraVARaruri::s2timebase[2]) * seconds;
    return 2;
}

}  // namespace

asynStatus VeraVARaruri::setAcquireTime(epicsFloat64 value) {
    /* Out of this range no timebase gives a 32-bit count (NaN fails the first test). */
    if (!(value >= 0.0) || value * static_cast<double>(s2timebase[0]) >= CountLimit) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Acquire time %g s is not an exposure the camera can take\n", value);
        return asynError;
    }
    double units = 0.0;
    const int timebase = chooseTimebase(value, &units);
    if (units >= CountLimit) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Acquire time %g s is not an exposure the camera can take\n", value);
        return asynError;
    }
    const epicsInt32 count = static_cast<epicsInt32>(static_cast<epicsUInt32>(units));
    if (setExposureTimebaseWithMinExposure(timebase) != asynSuccess) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "Unable to set required exposure\n");
        return asynError;
    }
    return setExposure(count);
}

asynStatus VeraVARaruri::setExposureTimebaseWithMinExposure(epicsInt32 value) {
    const DWORD holdExposure = (value == 2) ? _description.dwMinExposure : 1;
    _camera.TVX_SetDelayExposure(_delayTime, holdExposure);
    return setExposureTimebase(value);
}

asynStatus VeraVARaruri::setExposure(epicsInt32 value) {
    /* _exposureTimebase is always a valid code: setExposureTimebase refuses any other. */
    const epicsUInt64 nsPerUnit = Timebase2ns[_exposureTimebase];
    const DWORD requested = static_cast<DWORD>(value);
    _exposureTime = alignToStep(requested, nsPerUnit, _description.dwMinExposureStep);
    if (static_cast<epicsUInt64>(requested) * nsPerUnit < _description.dwMinExposure) {
        _exposureTime = static_cast<DWORD>(_description.dwMinExposure / nsPerUnit);
    }

    DWORD err = _camera.TVX_SetDelayExposure(_delayTime, _exposureTime);
    if (err != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Unable to set TVX_SetDelayExposure(%u, %u). Error: 0x%x\n", _delayTime,
                  _exposureTime, err);
    }
    err = _camera.TVX_GetDelayExposure(&_delayTime, &_exposureTime);
    if (err != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Can't read actual exposure and delay. Error: 0x%x\n", err);
        return static_cast<asynStatus>(err);
    }

    setIntegerParam(_asynAddr, TvxCamExposureId, static_cast<int>(_exposureTime));
    setDoubleParam(
        _asynAddr, ADAcquireTime,
        static_cast<double>(_exposureTime) / static_cast<double>(s2timebase[_exposureTimebase]));
    return asynSuccess;
}

asynStatus VeraVARaruri::setDelay(epicsInt32 value) {
    /* _delayTimebase is always a valid code: setDelayTimebase refuses any other. */
    _delayTime = alignToStep(static_cast<DWORD>(value), Timebase2ns[_delayTimebase],
                             _description.dwMinDelayStep);

    DWORD err = _camera.TVX_SetDelayExposure(_delayTime, _exposureTime);
    if (err != 0) {
        TVX_LOG(DbgError, "Unable to set TVX_SetDelayExposure(%u, %u). Error: 0x%x\n", _delayTime,
                _exposureTime, err);
    }
    DWORD delay = 0;
    DWORD exposure = 0;
    err = _camera.TVX_GetDelayExposure(&delay, &exposure);
    if (err != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Can't read actual exposure and delay. Error: 0x%x\n", err);
        return static_cast<asynStatus>(err);
    }

    setIntegerParam(_asynAddr, TvxCamDelayId, static_cast<int>(delay));
    return asynSuccess;
}

asynStatus VeraVARaruri::setDelayTimebase(epicsInt32 value) {
    if (!isTimebase(value)) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Delay timebase %d is none of 0 (ms), 1 (us), 2 (ns)\n", value);
        return asynError;
    }
    _delayTimebase = static_cast<WORD>(value);
    return sendTimebases(TvxCamDelayTimebaseId);
}

asynStatus VeraVARaruri::setExposureTimebase(epicsInt32 value) {
    if (!isTimebase(value)) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Exposure timebase %d is none of 0 (ms), 1 (us), 2 (ns)\n", value);
        return asynError;
    }
    _exposureTimebase = static_cast<WORD>(value);
    return sendTimebases(TvxCamExposureTimebaseId);
}

asynStatus VeraVARaruri::sendTimebases(int readBackId) {
    DWORD err = _camera.TVX_SetTimebase(_delayTimebase, _exposureTimebase);
    if (err != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Unable to set TVX_SetTimebase(%d, %d). Error: 0x%x\n", _delayTimebase,
                  _exposureTimebase, err);
    }
    WORD delayTimebase = 0;
    WORD exposureTimebase = 0;
    err = _camera.TVX_GetTimebase(&delayTimebase, &exposureTimebase);
    if (err != 0) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR,
                  "Can't read actual exposure and delay timebase. Error: 0x%x\n", err);
        return static_cast<asynStatus>(err);
    }
    setIntegerParam(_asynAddr, readBackId,
                    readBackId == TvxCamDelayTimebaseId ? delayTimebase : exposureTimebase);
    return asynSuccess;
}

}  // namespace tvx
