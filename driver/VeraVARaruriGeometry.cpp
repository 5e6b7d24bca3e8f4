/* Region, binning, image count and camera mode settings. Region and binning are only stored;
   they take effect at the next acquisition start. */

#include "VeraVARaruri.h"

namespace tvx {

namespace {

/* Stores value in index, or 1 with asynError when value is below 1. */
asynStatus storeBinning(asynPortDriver* driver, int addr, int index, epicsInt32 value) {
    if (value <= 0) {
        return static_cast<asynStatus>(asynError | driver->setIntegerParam(addr, index, 1));
    }
    return driver->setIntegerParam(addr, index, value);
}

/* Stores value in index, or the nearest of 0 and sensorSize - 1 with asynError when value is
   outside them. */
asynStatus storeOffset(asynPortDriver* driver, int addr, int index, epicsInt32 value,
                       epicsUInt32 sensorSize) {
    if (value < 0) {
        return static_cast<asynStatus>(asynError | driver->setIntegerParam(addr, index, 0));
    }
    const epicsUInt32 last = sensorSize - 1;
    if (static_cast<epicsUInt32>(value) > last) {
        return static_cast<asynStatus>(
            asynError | driver->setIntegerParam(addr, index, static_cast<int>(last)));
    }
    return driver->setIntegerParam(addr, index, value);
}

/* The body of the three timestamp-mode setters: the camera always gets mode 3. */
asynStatus setFixedTimestampMode(CTvx_cl_com& camera, asynUser* pasynUser) {
    const DWORD err = camera.TVX_SetTimestampMode(3);
    if (err != 0) {
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "TVX_SetTimestampMode() Error 0x%x\n", err);
    }
    return static_cast<asynStatus>(err);
}

}  // namespace

asynStatus VeraVARaruri::setNumImages(epicsInt32 value) {
    return setIntegerParam(_asynAddr, ADNumImages, value < 0 ? 0 : value);
}

asynStatus VeraVARaruri::setADBinX(epicsInt32 value) {
    return storeBinning(this, _asynAddr, ADBinX, value);
}

asynStatus VeraVARaruri::setADBinY(epicsInt32 value) {
    return storeBinning(this, _asynAddr, ADBinY, value);
}

asynStatus VeraVARaruri::setADMinX(epicsInt32 value) {
    return storeOffset(this, _asynAddr, ADMinX, value, _maxSizeX);
}

asynStatus VeraVARaruri::setADMinY(epicsInt32 value) {
    return storeOffset(this, _asynAddr, ADMinY, value, _maxSizeY);
}

asynStatus VeraVARaruri::setTriggerMode(epicsInt32 value) {
    setIntegerParam(_asynAddr, TvxCamTriggerModeId, value);
    WORD previous = 0;
    const DWORD getErr = _camera.TVX_GetTriggerMode(&previous);
    const DWORD err = _camera.TVX_SetTriggerMode(static_cast<WORD>(value));
    if (err == 0) {
        /* The mode the camera now has: the value as it was sent, cut to 16 bits. */
        const int mode = static_cast<WORD>(value);
        setIntegerParam(_asynAddr, TvxCamTriggerModeId, mode);
        setIntegerParam(_asynAddr, ADTriggerMode, mode);
        return asynSuccess;
    }
    if (getErr != 0) {
        /* Neither call gave the camera's mode: the last one the driver published stands. */
        getIntegerParam(_asynAddr, ADTriggerMode, &value);
        setIntegerParam(_asynAddr, TvxCamTriggerModeId, value);
        return static_cast<asynStatus>(err);
    }
    setIntegerParam(_asynAddr, TvxCamTriggerModeId, previous);
    setIntegerParam(_asynAddr, ADTriggerMode, previous);
    return static_cast<asynStatus>(err);
}

asynStatus VeraVARaruri::setTimestampMode(epicsInt32 /*value*/) {
    return setFixedTimestampMode(_camera, pasynUserSelf);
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
