/* Region, binning, image count and camera mode settings. Region and binning are only stored;
   they take effect at the next acquisition start. */

#include "VeraVARaruri.h"
#include "tvxRefusal.h"

namespace tvx {

namespace {

const epicsInt32 LargestModeCode = 0xFFFF;

/* The body of the pixel-rate setters: the camera gets timestamp mode 3, whatever the value. */
asynStatus setFixedTimestampMode(CTvx_cl_com& camera, asynUser* pasynUser) {
    const DWORD err = camera.TVX_SetTimestampMode(3);
    if (err != 0) {
        TVX_TRACE(pasynUser, "TVX_SetTimestampMode() Error 0x%x\n", err);
        return asynError;
    }
    return asynSuccess;
}

}  // namespace

// The parameter always ends up at 1 or more. A refused value still changes it: 0 stores 1 and
// returns the refusal, so the client learns that its value was not taken.
asynStatus VeraVARaruri::storeBinning(int index, const char* name, epicsInt32 value) {
    if (value <= 0) {
        setIntegerParam(_asynAddr, index, 1);
        return TVX_REFUSE(_client, DbgWarning, "%s %d is below 1; 1 is stored.", name, value);
    }
    return setIntegerParam(_asynAddr, index, value);
}

// Keeps the offset within 0 to sensorSize - 1. On a sensor 2048 pixels wide 2047 is accepted,
// while 5000 stores 2047 and is refused. The offset is checked alone, not together with the
// region's size.
asynStatus VeraVARaruri::storeOffset(int index, const char* name, epicsInt32 value,
                                     epicsUInt32 sensorSize) {
    if (value < 0) {
        setIntegerParam(_asynAddr, index, 0);
        return TVX_REFUSE(_client, DbgWarning, "%s %d is below 0; 0 is stored.", name, value);
    }
    // sensorSize must not be 0: the subtraction is unsigned and would wrap to the largest value.
    const epicsUInt32 last = sensorSize - 1;
    if (static_cast<epicsUInt32>(value) > last) {
        setIntegerParam(_asynAddr, index, static_cast<int>(last));
        return TVX_REFUSE(_client, DbgWarning,
                          "%s %d is beyond the sensor's last pixel, %u; %u is stored.", name, value,
                          last, last);
    }
    return setIntegerParam(_asynAddr, index, value);
}

// A negative count becomes 0 without a refusal, unlike the binning and offset setters.
asynStatus VeraVARaruri::setNumImages(epicsInt32 value) {
    return setIntegerParam(_asynAddr, ADNumImages, value < 0 ? 0 : value);
}

asynStatus VeraVARaruri::setADBinX(epicsInt32 value) {
    return storeBinning(ADBinX, "ADBinX", value);
}

asynStatus VeraVARaruri::setADBinY(epicsInt32 value) {
    return storeBinning(ADBinY, "ADBinY", value);
}

asynStatus VeraVARaruri::setADMinX(epicsInt32 value) {
    return storeOffset(ADMinX, "ADMinX", value, _maxSizeX);
}

asynStatus VeraVARaruri::setADMinY(epicsInt32 value) {
    return storeOffset(ADMinY, "ADMinY", value, _maxSizeY);
}

asynStatus VeraVARaruri::setTriggerMode(epicsInt32 value) {
    if (value < 0 || value > LargestModeCode) {
        return TVX_REFUSE(_client, DbgError, "Trigger mode %d is not a 16-bit mode code.", value);
    }
    WORD previous = 0;
    const DWORD getErr = _camera.TVX_GetTriggerMode(&previous);
    const DWORD err = _camera.TVX_SetTriggerMode(static_cast<WORD>(value));
    if (err == 0) {
        setIntegerParam(_asynAddr, TvxCamTriggerModeId, value);
        setIntegerParam(_asynAddr, ADTriggerMode, value);
        return asynSuccess;
    }
    if (getErr != 0) {
        /* Neither call gave the camera's mode: the last one the driver published stands. */
        epicsInt32 published = 0;
        getIntegerParam(_asynAddr, ADTriggerMode, &published);
        setIntegerParam(_asynAddr, TvxCamTriggerModeId, published);
    } else {
        setIntegerParam(_asynAddr, TvxCamTriggerModeId, previous);
        setIntegerParam(_asynAddr, ADTriggerMode, previous);
    }
    return TVX_REFUSE(_client, DbgError, "Unable to set TVX_SetTriggerMode(%d). Error: 0x%x", value,
                      err);
}

asynStatus VeraVARaruri::setTimestampMode(epicsInt32 value) {
    if (value < 0 || value > LargestModeCode) {
        return TVX_REFUSE(_client, DbgError, "Timestamp mode %d is not a 16-bit mode code.", value);
    }
    const DWORD setErr = _camera.TVX_SetTimestampMode(static_cast<WORD>(value));
    WORD mode = 0;
    const DWORD readErr = _camera.TVX_GetTimestampMode(&mode);
    if (readErr == 0) {
        setIntegerParam(_asynAddr, TvxCamTimestampModeId, mode);
    }
    if (setErr != 0) {
        return TVX_REFUSE(_client, DbgError, "Unable to set TVX_SetTimestampMode(%d). Error: 0x%x",
                          value, setErr);
    }
    if (readErr != 0) {
        return TVX_REFUSE(_client, DbgError, "Can't read the timestamp mode. Error: 0x%x", readErr);
    }
    return asynSuccess;
}

asynStatus VeraVARaruri::setColorMode(epicsInt32 value) {
    if (value != NDColorModeMono) {
        return TVX_REFUSE(_client, DbgError,
                          "Color mode %d is not taken: the camera is monochrome (Mono, %d).", value,
                          static_cast<int>(NDColorModeMono));
    }
    return setIntegerParam(_asynAddr, NDColorMode, value);
}

asynStatus VeraVARaruri::refuseTriggerWhileIdle(epicsInt32 /*value*/) {
    return TVX_REFUSE(_client, DbgWarning, "Software trigger ignored: no acquisition is running.");
}

asynStatus VeraVARaruri::setPixelRateValue(epicsInt32 /*value*/) {
    return setFixedTimestampMode(_camera, pasynUserSelf);
}

asynStatus VeraVARaruri::setPixelRate(epicsInt32 /*value*/) {
    return setFixedTimestampMode(_camera, pasynUserSelf);
}

asynStatus VeraVARaruri::setExposureMode(epicsInt32 /*value*/) {
    return asynSuccess;
}

asynStatus VeraVARaruri::setFrameMode(epicsInt32 /*value*/) {
    return asynSuccess;
}

asynStatus VeraVARaruri::setSyncMode(epicsInt32 /*value*/) {
    return asynSuccess;
}

}  // namespace tvx
