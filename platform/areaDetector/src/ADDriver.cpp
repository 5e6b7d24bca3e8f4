/*
 * Registers the detector-level parameters on top of those of asynNDArrayDriver, gives them
 * starting values, and routes shutter requests to a hook. Construction runs in two steps:
 * createParam fills the index members, then the set calls use them. At run time a write to
 * ADShutterControl is stored, passed to setShutter and published through callbacks, while other
 * integer writes go down to the base class. The deviceIsReachable flag, true from the start,
 * decides whether connect reaches asynPortDriver.
 */
#include "ADDriver.h"

ADDriver::ADDriver(const char* portName, int maxAddr, int /*numParams*/, int maxBuffers,
                   size_t maxMemory, int interfaceMask, int interruptMask, int asynFlags,
                   int autoConnect, int priority, int stackSize)
    : asynNDArrayDriver(portName, maxAddr, maxBuffers, maxMemory, interfaceMask, interruptMask,
                        asynFlags, autoConnect, priority, stackSize),
      deviceIsReachable(true) {
    // The table holds the addresses of the index members, not their values, so it can be built
    // before any index is known.
    const struct {
        const char* drvInfo;
        asynParamType type;
        int* index;
    } params[] = {
        {ADGainString, asynParamFloat64, &ADGain},
        {ADBinXString, asynParamInt32, &ADBinX},
        {ADBinYString, asynParamInt32, &ADBinY},
        {ADMinXString, asynParamInt32, &ADMinX},
        {ADMinYString, asynParamInt32, &ADMinY},
        {ADSizeXString, asynParamInt32, &ADSizeX},
        {ADSizeYString, asynParamInt32, &ADSizeY},
        {ADMaxSizeXString, asynParamInt32, &ADMaxSizeX},
        {ADMaxSizeYString, asynParamInt32, &ADMaxSizeY},
        {ADReverseXString, asynParamInt32, &ADReverseX},
        {ADReverseYString, asynParamInt32, &ADReverseY},
        {ADFrameTypeString, asynParamInt32, &ADFrameType},
        {ADImageModeString, asynParamInt32, &ADImageMode},
        {ADNumExposuresString, asynParamInt32, &ADNumExposures},
        {ADNumExposuresCounterString, asynParamInt32, &ADNumExposuresCounter},
        {ADNumImagesString, asynParamInt32, &ADNumImages},
        {ADNumImagesCounterString, asynParamInt32, &ADNumImagesCounter},
        {ADAcquireTimeString, asynParamFloat64, &ADAcquireTime},
        {ADAcquirePeriodString, asynParamFloat64, &ADAcquirePeriod},
        {ADTimeRemainingString, asynParamFloat64, &ADTimeRemaining},
        {ADStatusString, asynParamInt32, &ADStatus},
        {ADTriggerModeString, asynParamInt32, &ADTriggerMode},
        {ADTemperatureString, asynParamFloat64, &ADTemperature},
        {ADTemperatureActualString, asynParamFloat64, &ADTemperatureActual},
        {ADReadStatusString, asynParamInt32, &ADReadStatus},
        {ADStatusMessageString, asynParamOctet, &ADStatusMessage},
        {ADShutterControlString, asynParamInt32, &ADShutterControl},
    };
    for (const auto& param : params) {
        createParam(param.drvInfo, param.type, param.index);
    }

    setDoubleParam(ADGain, 1.0);
    // These braces copy the index values, so the loop has to come after createParam has filled
    // them. The calls without an address write address 0 only.
    for (int index : {ADBinX, ADBinY, ADNumExposures, ADNumImages}) {
        setIntegerParam(index, 1);
    }
    for (int index : {ADMinX, ADMinY, ADSizeX, ADSizeY, ADMaxSizeX, ADMaxSizeY, ADReverseX,
                      ADReverseY, ADFrameType, ADImageMode, ADNumExposuresCounter,
                      ADNumImagesCounter, ADTriggerMode, ADReadStatus, ADShutterControl}) {
        setIntegerParam(index, 0);
    }
    setIntegerParam(ADStatus, ADStatusIdle);
    for (int index :
         {ADAcquireTime, ADAcquirePeriod, ADTimeRemaining, ADTemperature, ADTemperatureActual}) {
        setDoubleParam(index, 0.0);
    }
    setStringParam(ADStatusMessage, "");
}

ADDriver::~ADDriver() = default;

// Only ADShutterControl is handled here. The value is stored under the address taken from
// pasynUser, and the callbacks run for that one address.
asynStatus ADDriver::writeInt32(asynUser* pasynUser, epicsInt32 value) {
    if (!pasynUser || pasynUser->reason != ADShutterControl) {
        return asynNDArrayDriver::writeInt32(pasynUser, value);
    }
    int addr = 0;
    asynStatus status = getAddress(pasynUser, &addr);
    if (status != asynSuccess) {
        return status;
    }
    status = setIntegerParam(addr, ADShutterControl, value);
    // Called even if storing the value failed; that earlier status still wins over the callback
    // status in the return value.
    setShutter(value);
    asynStatus callbackStatus = callParamCallbacks(addr, addr);
    return status != asynSuccess ? status : callbackStatus;
}

// While deviceIsReachable is false the base connect is skipped, so this call does not mark the
// port as connected.
asynStatus ADDriver::connect(asynUser* pasynUser) {
    if (deviceIsReachable) {
        return asynPortDriver::connect(pasynUser);
    }
    asynPrint(pasynUserSelf, ASYN_TRACE_WARNING,
              "ADDriver::connect warning attempt to connect but deviceIsReachable is false\n");
    return asynSuccess;
}

// Does nothing by default, so a shutter write then changes just the parameter.
void ADDriver::setShutter(int /*open*/) {}
