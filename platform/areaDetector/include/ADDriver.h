/*
 * Adds detector settings (gain, binning, region, exposure, trigger, shutter) to the array, file
 * and pool parameters of asynNDArrayDriver. Clients name a parameter by its string below,
 * asynPortDriver resolves that to an index, and the protected int members hold those indices for
 * driver code. ACQUIRE and the array sizes come from the base class.
 */
#ifndef INC_ADDriver_H
#define INC_ADDriver_H

#include "asynNDArrayDriver.h"

/* Values follow position, Idle 0 to Aborted 10, and travel as plain integers: a state inserted
   before ADStatusError would turn its 6 into 7 for every client. */
typedef enum {
    ADStatusIdle,
    ADStatusAcquire,
    ADStatusReadout,
    ADStatusCorrect,
    ADStatusSaving,
    ADStatusAborting,
    ADStatusError,
    ADStatusWaiting,
    ADStatusInitializing,
    ADStatusDisconnected,
    ADStatusAborted
} ADStatus_t;

typedef enum { ADImageSingle, ADImageMultiple, ADImageContinuous } ADImageMode_t;

typedef enum { ADTriggerInternal, ADTriggerExternal } ADTriggerMode_t;

/* These strings are the external interface: a record asks for "NEXPOSURES", not ADNumExposures, so
   changing one breaks the databases that use it. */
#define ADGainString "GAIN"
#define ADBinXString "BIN_X"
#define ADBinYString "BIN_Y"
#define ADMinXString "MIN_X"
#define ADMinYString "MIN_Y"
#define ADSizeXString "SIZE_X"
#define ADSizeYString "SIZE_Y"
#define ADMaxSizeXString "MAX_SIZE_X"
#define ADMaxSizeYString "MAX_SIZE_Y"
#define ADReverseXString "REVERSE_X"
#define ADReverseYString "REVERSE_Y"
#define ADFrameTypeString "FRAME_TYPE"
#define ADImageModeString "IMAGE_MODE"
#define ADNumExposuresString "NEXPOSURES"
#define ADNumExposuresCounterString "NEXPOSURES_COUNTER"
#define ADNumImagesString "NIMAGES"
#define ADNumImagesCounterString "NIMAGES_COUNTER"
#define ADAcquireTimeString "ACQ_TIME"
#define ADAcquirePeriodString "ACQ_PERIOD"
#define ADTimeRemainingString "TIME_REMAINING"
#define ADStatusString "STATUS"
#define ADTriggerModeString "TRIGGER_MODE"
#define ADTemperatureString "TEMPERATURE"
#define ADTemperatureActualString "TEMPERATURE_ACTUAL"
#define ADReadStatusString "READ_STATUS"
#define ADStatusMessageString "STATUS_MESSAGE"
#define ADShutterControlString "SHUTTER_CONTROL"

class ADDriver : public asynNDArrayDriver {
  public:
    ADDriver(const char* portName, int maxAddr, int numParams, int maxBuffers, size_t maxMemory,
             int interfaceMask, int interruptMask, int asynFlags, int autoConnect, int priority,
             int stackSize);
    virtual ~ADDriver();

    /* Overrides the version that serves POOL_EMPTY_FREELIST and POOL_POLL_STATS, so an override
       must pass on the parameters it does not handle itself. */
    virtual asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value);
    /* asynPortDriver::connect while deviceIsReachable; otherwise a warning trace and asynSuccess,
       the port staying disconnected. */
    virtual asynStatus connect(asynUser* pasynUser);
    virtual void setShutter(int open);

  protected:
    /* Parameter indices, not values: setIntegerParam(ADBinX, 2) sets the binning, while ADBinX = 2
       would make the member refer to another parameter. */
    int ADGain;
    int ADBinX;
    int ADBinY;
    int ADMinX;
    int ADMinY;
    int ADSizeX;
    int ADSizeY;
    int ADMaxSizeX;
    int ADMaxSizeY;
    int ADReverseX;
    int ADReverseY;
    int ADFrameType;
    int ADImageMode;
    int ADNumExposures;
    int ADNumExposuresCounter;
    int ADNumImages;
    int ADNumImagesCounter;
    int ADAcquireTime;
    int ADAcquirePeriod;
    int ADTimeRemaining;
    int ADStatus;
    int ADTriggerMode;
    int ADTemperature;
    int ADTemperatureActual;
    int ADReadStatus;
    int ADStatusMessage;
    int ADShutterControl;

    /* Whether connect() may connect the port; true unless the driver says otherwise. */
    bool deviceIsReachable;
};

#endif
