#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "utsDebug.h"

namespace tvx {

asynStatus VeraVARaruri::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    UTS_SCOPE("VeraVARaruri::writeInt32");
    ad::MutexLocker lock(_stateMutex, __FILE__, __LINE__);
    /* Camera commands of a write never interleave with those of the monitoring poll. */
    ad::MutexLocker cameraLock(_cameraMutex, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    return _state.load()->writeInt32(this, pasynUser, value);
}

asynStatus VeraVARaruri::writeFloat64(asynUser* pasynUser, epicsFloat64 value) {
    UTS_SCOPE("VeraVARaruri::writeFloat64");
    ad::MutexLocker cameraLock(_cameraMutex, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    if (pasynUser->reason == ADAcquireTime) {
        return setAcquireTime(value);
    }
    return ADDriver::writeFloat64(pasynUser, value);
}

asynStatus VeraVARaruri::writeInt32Base(asynUser* pasynUser, epicsInt32 value) {
    struct Route {
        int VeraVARaruri::*param;
        asynStatus (*apply)(VeraVARaruri& driver, epicsInt32 value);
    };
    static const Route routes[] = {
        {&VeraVARaruri::ADBinX, [](VeraVARaruri& d, epicsInt32 v) { return d.setADBinX(v); }},
        {&VeraVARaruri::ADBinY, [](VeraVARaruri& d, epicsInt32 v) { return d.setADBinY(v); }},
        {&VeraVARaruri::ADMinX, [](VeraVARaruri& d, epicsInt32 v) { return d.setADMinX(v); }},
        {&VeraVARaruri::ADMinY, [](VeraVARaruri& d, epicsInt32 v) { return d.setADMinY(v); }},
        {&VeraVARaruri::ADNumImages,
         [](VeraVARaruri& d, epicsInt32 v) { return d.setNumImages(v); }},
        {&VeraVARaruri::TvxCamExposureId,
         [](VeraVARaruri& d, epicsInt32 v) { return d.setExposure(v); }},
        {&VeraVARaruri::TvxCamDelayId, [](VeraVARaruri& d, epicsInt32 v) { return d.setDelay(v); }},
        {&VeraVARaruri::TvxCamDelayTimebaseId,
         [](VeraVARaruri& d, epicsInt32 v) { return d.setDelayTimebase(v); }},
        {&VeraVARaruri::TvxCamExposureTimebaseId,
         [](VeraVARaruri& d, epicsInt32 v) { return d.setExposureTimebase(v); }},
        {&VeraVARaruri::TvxCamTriggerModeId,
         [](VeraVARaruri& d, epicsInt32 v) { return d.setTriggerMode(v); }},
        /* The queue size now in force must be the one asked for. */
        {&VeraVARaruri::TvxCamMaxInternalBufferId,
         [](VeraVARaruri& d, epicsInt32 v) {
             const size_t inForce = d._grabber.setBufferSize(v);
             return v >= 0 && inForce == static_cast<size_t>(v) ? asynSuccess : asynError;
         }},
    };
    for (const Route& route : routes) {
        if (pasynUser->reason == this->*route.param) {
            return route.apply(*this, value);
        }
    }
    return ADDriver::writeInt32(pasynUser, value);
}

}  // namespace tvx
