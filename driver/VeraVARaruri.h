#ifndef TVX_VERA_VARARURI_H
#define TVX_VERA_VARARURI_H

#include <stddef.h>
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>

#include "ADDriver.h"
#include "DriverStateAcquisition.h"
#include "DriverStateDisconnected.h"
#include "DriverStateError.h"
#include "DriverStateIdle.h"
#include "DriverStateUnknown.h"
#include "epicsEvent.h"
#include "epicsMutex.h"
#include "epicsThread.h"
#include "fgGrabberGS.h"
#include "tvx_cl_com.h"
#include "tvx_types.h"

extern "C" int InitializeTalvixGS(const char* portName, int boardNumber, int boardFrameBuffers,
                                  int maxBuffers, size_t maxMemory, int priority, int stackSize);

namespace tvx {

/* Entry of the monitoring thread: drvPvt is the VeraVARaruri whose monitoring() it runs. */
void getSensorTemperatureWrapper(void* drvPvt);

/* The areaDetector driver of one Talvix GS camera and its frame grabber. */
class VeraVARaruri : public ADDriver {
  public:
    /* On the Talvix GS's own grabber board. */
    VeraVARaruri(const char* portName, unsigned int grabberId, unsigned int boardFrameBuffers,
                 int maxBuffers, size_t maxMemory, int priority, int stackSize);
    ~VeraVARaruri() override;

    asynStatus writeInt32(asynUser* pasynUser, epicsInt32 value) override;
    asynStatus writeFloat64(asynUser* pasynUser, epicsFloat64 value) override;
    /* What a person debugging the camera wants: model, serial, state, image mode, frames
       delivered and lost, queue fill, temperatures, last error; with details > 0 also the
       settings in force and the timing extremes; then the framework's report. */
    void report(FILE* fp, int details) override;

    virtual int init();

    /* The grabber's delivery callback: publishes a frame of the pool (or, for a null frame,
       ends a counted acquisition all of whose pictures are accounted for). */
    int processImageCallback(NDArray* frame);
    void updateImageProcessingTime(unsigned long val);
    void updateNDCallbacksTime(unsigned long val);
    void monitoring();
    ADStatus_t getState();

    static const WORD SupportedCameraType = 0x1310;
    /* The sensor of the supported camera, in pixels. */
    static const epicsUInt32 SensorWidth = 2560;
    static const epicsUInt32 SensorHeight = 2160;
    static const DWORD CameraLinkDataFormat = 0x107;
    static const int TimebaseCount = 3;
    static const epicsUInt64 Timebase2ns[TimebaseCount];
    static const epicsUInt64 s2timebase[TimebaseCount];
    /* The unit of each timebase code in messages and reports. */
    static const char* const TimebaseUnits[TimebaseCount];

  protected:
    /* On another model of grabber board. */
    VeraVARaruri(const char* portName, std::unique_ptr<fg::GrabberBoard> board,
                 unsigned int grabberId, unsigned int boardFrameBuffers, int maxBuffers,
                 size_t maxMemory, int priority, int stackSize);

    friend class DriverStateIdle;
    friend class DriverStateAcquisition;
    friend class DriverStateError;
    friend class DriverStateDisconnected;

    virtual asynStatus writeInt32Base(asynUser* pasynUser, epicsInt32 value);
    virtual asynStatus setTriggerMode(epicsInt32 value);
    virtual asynStatus triggerCamera();
    virtual asynStatus setAcquireTime(epicsFloat64 value);
    virtual asynStatus setExposureTimebaseWithMinExposure(epicsInt32 value);
    /* The exposure count, aligned to the camera's step and at least its shortest exposure. */
    virtual asynStatus setExposure(epicsInt32 value);
    /* The delay count, aligned to the camera's step. */
    virtual asynStatus setDelay(epicsInt32 value);
    /* Sends a delay and an exposure to the camera; the members and their parameters take what
       the camera reads back, or the values sent when it reads back nothing. */
    asynStatus sendDelayExposure(DWORD delay, DWORD exposure);
    virtual asynStatus setDelayTimebase(epicsInt32 value);
    virtual asynStatus setExposureTimebase(epicsInt32 value);
    /* Sends both timebase codes to the camera, keeps them when it takes them, and publishes, in
       readBackId (the delay or the exposure timebase parameter), the code the camera reports. */
    asynStatus sendTimebases(WORD delayTimebase, WORD exposureTimebase, int readBackId);
    /* Delay and exposure counts with their timebase codes. */
    struct CameraTiming {
        DWORD delay;
        DWORD exposure;
        WORD delayTimebase;
        WORD exposureTimebase;
    };
    /* What the camera reports of its timing, each half with the error of its read. */
    struct TimingReadBack {
        CameraTiming timing;
        DWORD countsError;
        DWORD timebasesError;
    };
    TimingReadBack readTiming();
    /* Publishes what a read-back holds, and ADAcquireTime when it holds both halves. */
    void publishReadBack(const TimingReadBack& readBack);
    /* Takes back the members and the camera's settings to `before` after a refused change, and
       publishes what the camera then reports. */
    void restoreTiming(const CameraTiming& before);
    /* Publishes both counts, both timebases and, for a valid exposure timebase, ADAcquireTime. */
    void publishTiming(const CameraTiming& timing);
    void publishTimebases(WORD delayTimebase, WORD exposureTimebase);
    /* Both counts, and ADAcquireTime of the exposure in exposureTimebase unless that is none of
       the timebases. */
    void publishCounts(DWORD delay, DWORD exposure, WORD exposureTimebase);
    virtual asynStatus setNumImages(epicsInt32 value);
    virtual asynStatus setADBinX(epicsInt32 value);
    virtual asynStatus setADBinY(epicsInt32 value);
    virtual asynStatus setADMinX(epicsInt32 value);
    virtual asynStatus setADMinY(epicsInt32 value);
    /* Stores a binning, or 1 with a refusal when it is below 1. */
    asynStatus storeBinning(int index, const char* name, epicsInt32 value);
    /* Stores an offset, or the nearest of 0 and sensorSize - 1 with a refusal when it is outside
       them. */
    asynStatus storeOffset(int index, const char* name, epicsInt32 value, epicsUInt32 sensorSize);
    /* Sends a timestamp mode to the camera and publishes the one it reports. */
    virtual asynStatus setTimestampMode(epicsInt32 value);
    /* Takes Mono, the only color mode of the camera, and refuses any other. */
    asynStatus setColorMode(epicsInt32 value);
    /* A software trigger needs a recording camera: refused while idle. */
    asynStatus refuseTriggerWhileIdle(epicsInt32 value);
    /* No write reaches the next five; they are kept as part of the class's interface. The two
       pixel-rate setters send the fixed timestamp mode 3 whatever the value; the three mode
       setters have no effect. */
    virtual asynStatus setPixelRateValue(epicsInt32 value);
    virtual asynStatus setPixelRate(epicsInt32 value);
    virtual asynStatus setExposureMode(epicsInt32 value);
    virtual asynStatus setFrameMode(epicsInt32 value);
    virtual asynStatus setSyncMode(epicsInt32 value);
    /* Sets the capacity of the grabber's local queue and publishes the one in force; asynError
       unless that is the one asked for. */
    asynStatus setMaxInternalBuffer(epicsInt32 value);

    /* Gives every driver parameter a value (the settings the driver sends at the first start,
       0 for the rest) and NDDataType the raw frames' type, so that read-backs are defined and
       frames keep their 16 bits unless a client asks for another type. */
    void publishDefaults();
    int initPvt();
    int createThreads();
    /* Ends an acquisition, then stops and joins the monitoring thread and both grabber threads.
       A subclass that is destroyed while they run calls it from its own destructor. */
    void stopThreads();

    int openDevices();
    int makeBaseConfig();
    /* Sets the grabber's frame size to the camera's image size; asynError, traced, when the
       camera does not tell it or the grabber does not take it. */
    asynStatus sizeGrabberToCamera();
    /* 0 when the array pool's maxMemory has room for the two frames of the sensor that a
       continuous acquisition holds at least (the one being taken and the one published). */
    int checkArrayPool();
    int readInfo();
    int readSettings();
    /* _maxSizeX and _maxSizeY when the description has no sensor size: the camera's image size,
       or else the full sensor of the supported camera. */
    void takeSensorSizeWithoutDescription();
    /* The three temperatures in ADTemperatureActual, TVXCAM_CAMERATEMPERATURE and
       TVXCAM_EXTERNALTEMPERATURE. Port lock held. */
    int publishTemperatures(SHORT sensor, SHORT camera, SHORT external);

    /* The steps of a start, in their order (VeraVARaruriAcquisition.cpp). Port lock held. */
    asynStatus startAcquire();
    /* Drops what the previous acquisition left in the grabber and publishes its lost count. */
    void dropPreviousFrames();
    /* loadSettings, then sendTiming. */
    void propogateParameters();
    /* The acquisition's settings from the parameter library, corrected where they cannot be
       taken, the frames it waits for, and its counters at 0. */
    void loadSettings();
    /* The timebases, delay and exposure the driver keeps, to the camera. */
    void sendTiming();
    /* Arms the camera, publishes what it then reports, gives the grabber the camera's timestamp
       mode and image size, and reads the frame size in force; asynError when a size could not
       be read or set. */
    asynStatus armCamera();
    /* _actualWidth and _actualHeight from the frame size in force on the grabber; 0 or the
       grabber's error, traced. */
    int readFrameSize();
    /* Fits the region to the armed frame and decides whether frames are published as taken;
       false, with the reason in the status message, when the pool has no room for the frames. */
    bool planFrames();
    /* Switches the camera's recording on and starts the grabber for the planned frames. */
    asynStatus startDevices();
    /* The client's stop, and the end of a counted acquisition: stopDevices, then idle. Nothing
       outside the acquisition state. */
    asynStatus stopAcquire();
    /* Stops the grabber, publishes the acquisition's lost count and times, and switches the
       camera's recording off: the end of every acquisition, whatever ends it. */
    void stopDevices();

    /* One axis of the region: its members, their parameters and the names in messages. */
    struct RegionAxis {
        int* min;
        int* size;
        int* bin;
        int VeraVARaruri::*minParam;
        int VeraVARaruri::*sizeParam;
        int VeraVARaruri::*binParam;
        const char* minName;
        const char* sizeName;
        const char* binName;
    };
    /* Sets a member and its parameter to a corrected value. */
    void correctParam(int* member, int value, int param, const char* name);
    /* Puts the region inside a frame of limit pixels along the axis, at least one pixel wide
       after binning: an offset beyond it becomes the last pixel, a size that reaches past it
       or is below 1 becomes the rest of the frame, a binning above the size becomes the size. */
    void fitAxis(const RegionAxis& axis, epicsUInt32 limit);
    void fitRegion(epicsUInt32 width, epicsUInt32 height);
    /* The image callback's work on one hand-over; *ended tells whether it left the acquisition
       state. */
    int processFrame(NDArray* frame, bool* ended);
    /* Counts down the frames still wanted, by one published frame and by every frame lost
       since the last call, publishes the lost count, and stops a counted acquisition that has
       all its frames (then true). Port lock held. */
    bool accountImages(bool published);
    /* Counts and publishes the image in pArrays[_asynAddr] and passes it to the plug-ins; true
       when it ended the acquisition. Port lock held. */
    bool publishImage();
    void publishImageProcessingTimes();
    /* Frames of this acquisition the grabber or the driver has lost. */
    size_t numLostImages();

    /* The frame as it is published, in pArrays[_asynAddr]: the frame itself when it is published
       as taken, else its conversion to the acquisition's region, binning, mirroring and type.
       0, or the conversion's nonzero status. Port lock held. */
    int convertImage(NDArray* frame);
    /* The grabber's watchdog: no frame for _frameStallSeconds (true) or frames again (false).
       Acquisition thread, no lock held: the monitoring thread shows it. */
    void frameStallChanged(bool stalled);
    /* ADStatusMessage after the watchdog's last word. Port lock held. */
    void showFrameStall();
    /* ADStatusMessage when frames are dropped because they cannot be converted (status of the
       last conversion) or find no array in the pool, and cleared again when they go through;
       once per change. Port lock held. */
    void showFrameDrop(int conversionStatus);
    void showFrameDrop();
    /* The grabber's pictures found no array (true) or found one again (false). Acquisition
       thread, no lock held: the monitoring thread shows it, as the image path does. */
    void frameMemoryChanged(bool withoutMemory);
    asynStatus callNDCallbacks(NDArray* pImage);
    /* Gives an array about to be published the current time and the driver's attributes, and
       publishes its id and time in NDUniqueId, NDTimeStamp, NDEpicsTSSec and NDEpicsTSNsec. */
    void stampArray(NDArray* pImage);
    /* NDArrayCallbacks: with 0 frames are counted but no array goes to the plug-ins. */
    bool arrayCallbacksEnabled();
    /* Writes img_<_lastUniqueId>.raw and img_<_lastUniqueId>.tif in the working directory from
       buff, a buffer of buffSize bytes: as many whole rows of the armed frame
       (_actualWidth x _actualHeight) as min(frame bytes, buffSize) holds. Returns 0. */
    int saveToTIFF(WORD* buff, size_t buffSize);

    /* Has the next callParamCallbacks publish a parameter again although it keeps its value
       (asyn publishes only values that changed), so that an output record that follows the
       driver shows the value in force again. Port lock held. */
    void republishIntegerParam(int index);
    void republishDoubleParam(int index);

    void setState(DriverState* state);
    void setStateWOMutex(DriverState* state);
    /* Makes the text the stored error message, traces it as an error and enters the error
       state, which shows it; a running acquisition ends first. Port lock held. */
    void setErrorState(const char* fmt, ...) __attribute__((format(__printf__, 2, 3)));
    /* A fault ends a running acquisition as a stop does, then the driver enters `state`. Port
       lock and state mutex held. */
    void enterAfterFault(DriverState* state);

    /* The loss and return of the camera (VeraVARaruriRecovery.cpp). */
    asynStatus setReconnectPeriod(epicsInt32 value);
    /* Seconds between two attempts to reconnect; 0: none, a lost camera is an error for good. */
    int reconnectPeriod();
    /* The camera stopped answering: disconnected, or the error state when reconnection is off.
       Port lock held. */
    void loseCamera(const char* reason);
    /* The port connected and the camera's parameters valid, or the port disconnected and those
       parameters shown as disconnected. Port lock held. */
    void showCameraReachable(bool reachable);
    /* One attempt, while disconnected, to open the camera and the grabber again as at start-up;
       idle with the settings of before when it answers, the error state for good when it is
       another camera or the grabber cannot be set up. Monitoring thread, no lock held. */
    void reconnectCamera();
    /* The stored error message logged and the error state entered. */
    void failReconnection();
    /* The timebases, delay, exposure, trigger mode and timestamp mode the driver holds, to the
       camera again; their read-backs published. */
    void restoreCameraSettings();
    /* One cycle of the monitoring thread while the camera is in use: temperatures and recording
       state, and the loss of the camera when it does not answer. */
    void pollCamera(ADStatus_t state);
    /* Makes the text the stored error message and traces it as an error: why the start-up
       failed. */
    void setErrorMessage(const char* fmt, ...) __attribute__((format(__printf__, 2, 3)));
    /* Makes the text the stored error message and shows it in ADStatusMessage: what failed and
       why, whenever a failure leaves the user stuck. Port lock held; the caller publishes. */
    void setStatusMessage(const char* fmt, ...) __attribute__((format(__printf__, 2, 3)));
    /* Empties the stored error message and ADStatusMessage. Port lock held. */
    void clearStatusMessage();
    /* Whether a parameter is one the driver acts on: its own and the framework settings it
       applies (table in VeraVARaruriWrite.cpp). Writes of every other parameter belong to the
       framework and go to ADDriver in every state. */
    bool ownsParameter(int reason) const;
    /* The drvInfo string of a parameter, for traces; "?" for an index that has none. */
    const char* parameterName(int index);

    static DriverStateIdle _driverStateIdle;
    static DriverStateUnknown _driverStateUnknow;
    static DriverStateAcquisition _driverStateAcquiring;
    static DriverStateError _driverStateError;
    static DriverStateDisconnected _driverStateDisconnected;

    int TvxCamExposureId;
    int TvxCamDelayId;
    int TvxCamExposureTimebaseId;
    int TvxCamDelayTimebaseId;
    int TvxCamTriggerId;
    int TvxCamTriggerModeId;
    int TvxCamSyncModeId;
    int TvxCamExposureModeId;
    int TvxCamRecordingStateId;
    int TvxCamSerialNumberId;
    int TvxCamCameraTemperatureId;
    int TvxCamExternalTemperatureId;
    int TvxCamMinDelayId;
    int TvxCamMaxDelayId;
    int TvxCamMinDelayStepId;
    int TvxCamMinExposureId;
    int TvxCamMaxExposureId;
    int TvxCamMinExposureStepId;
    int TvxCamMinCoolSetId;
    int TvxCamMaxCoolSetId;
    int TvxCamDefaultCoolSetId;
    int TvxCamPowerDownModeId;
    int TvxCamPixelRateId;
    int TvxCamPixelRateValueId;
    int TvxCamTimestampModeId;
    int TvxCamFrameRateId;
    int TvxCamFrameRateStatusId;
    int TvxCamMinNDCallbackTimeId;
    int TvxCamMaxNDCallbackTimeId;
    int TvxCamMinImageProcessTimeId;
    int TvxCamMaxImageProcessTimeId;
    int TvxCamNumLostImagesId;
    /* Kept for the class's interface: no parameter is created for these four, which stay -1. */
    int TvxCamMaxCameraWaitTimeId;
    int TvxCamMinCameraWaitTimeId;
    int TvxCamCameraBufferSizeId;
    int TvxCamBoardBufferSizeId;
    int TvxCamMaxInternalBufferId;
    int TvxCamFrameModeId;
    int TvxCamReconnectPeriodId;

    CTvx_cl_com _camera;
    fg::GrabberGS _grabber;
    TVX_Camera_Description _description;
    int _asynAddr;
    epicsUInt32 _grabberId;
    epicsUInt32 _boardFrameBuffer;
    /* The monitoring loop runs while it is true: true means keep running, despite the name. */
    std::atomic<bool> _exitRequested;
    NDDataType_t _outDataType;
    /* Whole frames, unbinned, unmirrored and in their own type: published as taken, without a
       conversion. Set at each start; guarded by the port lock. */
    bool _publishFramesAsTaken;
    /* Serialises camera commands of the monitoring thread, the trigger and the stop. */
    epicsMutex* _cameraMutex;
    epicsUInt32 _maxSizeX;
    epicsUInt32 _maxSizeY;
    epicsUInt32 _actualWidth;
    epicsUInt32 _actualHeight;
    DWORD _pixelrate;
    TVX_CL_TRANSFER_PARAM _clpar;
    /* The settings of the current acquisition, loaded at each start under the port lock. */
    int _binX;
    int _binY;
    int _minX;
    int _minY;
    int _sizeX;
    int _sizeY;
    int _reverseX;
    int _reverseY;
    /* Loaded at each start and read by nothing: kept for the class's interface. */
    int _triggerMode;
    /* Kept for the class's interface and never read: _monitoringPeriod sets the pause. */
    int _monitoringTimeout;
    DWORD _serialnumber;
    DWORD _delayTime;
    DWORD _exposureTime;
    /* Monitoring thread only, once readSettings has filled them, like the last recording state
       the camera reported. */
    WORD _recordingState;
    SHORT _sCCDTemp;
    SHORT _sCAMTemp;
    SHORT _sExtTemp;
    WORD _exposureTimebase;
    WORD _delayTimebase;
    /* Guarded by the port lock, like _imagesRemaining, _imageMode and the next four. */
    epicsUInt32 _imageCounter;
    /* The uniqueId of the last published frame: one more for every frame over the driver's
       life, whatever the runs and ArrayCounter. */
    epicsUInt32 _lastUniqueId;
    /* Counts the acquisitions started, so that a frame knows whether its own still runs. */
    unsigned long _acquisitionNumber;
    /* Frames of this acquisition the driver could not publish. */
    size_t _imagesLost;
    /* The lost frames already counted down from _imagesRemaining. */
    size_t _lostImagesCounted;
    int _imagesRemaining;
    std::string _strMsg;
    int _imageMode;
    /* Guards transitions of _state, which getState reads without it. */
    epicsMutex* _stateMutex;
    std::atomic<DriverState*> _state;
    /* Written by the delivery thread, read by whichever thread leaves the acquisition state. */
    std::atomic<unsigned long> _minImageProcessTime;
    std::atomic<unsigned long> _maxImageProcessTime;
    std::atomic<unsigned long> _minNDCallbackTime;
    std::atomic<unsigned long> _maxNDCallbackTime;

    /* Pause between two monitoring cycles, in seconds: 20 unless a subclass shortens it before
       init. */
    double _monitoringPeriod;
    /* Wakes the monitoring pause early when the thread is to end. */
    epicsEvent _monitoringWakeup;
    epicsThreadId _thrMonitoring;
    /* The client of the write being handled, to which refusals report (TVX_REFUSE); null outside
       writeInt32 and writeFloat64. Guarded by the port lock. */
    asynUser* _client;
    /* Seconds without a frame, while the camera runs free, after which the status message says
       the frames stopped; a subclass may shorten it before a start. */
    double _frameStallSeconds;
    /* Set by the grabber's acquisition thread, shown by the monitoring thread. */
    std::atomic<bool> _frameStalled;
    /* Guarded by the port lock: what ADStatusMessage says about stalled or dropped frames. */
    bool _frameStallShown;
    bool _frameDropShown;
    /* Guarded by the port lock: the status of the last conversion. */
    int _conversionStatus;
    /* Set by the grabber's acquisition thread. */
    std::atomic<bool> _framesWithoutMemory;
};

}  // namespace tvx

#endif
