#include <stdint.h>

#include <string>

#include "VeraVARaruri.h"
#include "utsDebug.h"

namespace tvx {

namespace {

const int TransferParamLength = sizeof(TVX_CL_TRANSFER_PARAM);
const DWORD CameraInfoType = 1;
const DWORD FirmwareInfoType = 2;
// Size of the buffers handed to TVX_GetInfo. The last byte is kept for the terminator, so at most
// 99 characters are published.
const int CameraInfoLength = 100;
const epicsUInt64 NanosecondsPerMillisecond = 1000000ULL;

/* A camera limit in milliseconds as nanoseconds; the largest Int32 when it does not fit. */
int millisecondsToNanoseconds(DWORD milliseconds) {
    // Widened before the multiplication, because 32 bits would wrap: 5000 ms is 5,000,000,000 ns,
    // which would come out as 705,032,704. With 64 bits 2147 ms still fits and gives
    // 2,147,000,000, while 2148 ms is held at 2,147,483,647.
    const epicsUInt64 ns = static_cast<epicsUInt64>(milliseconds) * NanosecondsPerMillisecond;
    return ns > static_cast<epicsUInt64>(INT32_MAX) ? INT32_MAX : static_cast<int>(ns);
}

/* A camera time in nanoseconds as an Int32 value; the largest Int32 when it does not fit. */
int nanosecondsParam(DWORD ns) {
    // A plain cast would turn values above the Int32 range negative: 3,000,000,000 ns is held at
    // 2,147,483,647 instead.
    return ns > static_cast<DWORD>(INT32_MAX) ? INT32_MAX : static_cast<int>(ns);
}

}  // namespace

int VeraVARaruri::openDevices() {
    /* The camera cabled to the board, on the serial channel of the same number. */
    const DWORD camErr = _camera.Open_Cam(_grabberId);
    if (camErr != 0) {
        setErrorMessage("Unable to open camera. Error 0x%x", camErr);
        return 1;
    }

    WORD type = 0;
    const DWORD typeErr = _camera.TVX_GetCameraType(&type, &_serialnumber);
    if (typeErr != 0 || type != SupportedCameraType) {
        setErrorMessage("Camera type isn't supported.");
        _camera.Close_Cam();
        return 1;
    }

    const int grabErr = _grabber.board().open(static_cast<int>(_grabberId));
    if (grabErr != 0) {
        TVX_TRACE(pasynUserSelf, "error 0x%x in Open_Grabber, close application\n",
                  static_cast<unsigned>(grabErr));
        setErrorMessage("Unable to open grabber. Error: 0x%x", static_cast<unsigned>(grabErr));
        _camera.Close_Cam();
        return 1;
    }
    return 0;
}

int VeraVARaruri::makeBaseConfig() {
    DWORD err = _camera.TVX_SetRecordingState(0);
    if (err != 0) {
        setErrorMessage("Unable TVX_SetRecordingState(). Error 0x%x\n", err);
        return static_cast<int>(err);
    }

    err = _camera.TVX_SetCameraToCurrentTime();
    if (err != 0) {
        setErrorMessage("TVX_SetCameraToCurrentTime(). Error: 0x%x\n", err);
    }

    err = _camera.TVX_GetTransferParameter(&_clpar, TransferParamLength);
    if (err != 0) {
        setErrorMessage("Unable to get TVX_GetTransferParameter(). Error: 0x%x\n", err);
        return static_cast<int>(err);
    }

    if (_clpar.DataFormat != CameraLinkDataFormat) {
        _clpar.DataFormat = CameraLinkDataFormat;
        err = _camera.TVX_SetTransferParameter(&_clpar, TransferParamLength);
        if (err != 0) {
            setErrorMessage("Unable to set TVX_TransferParameter(). Error: 0x%x\n", err);
            return static_cast<int>(err);
        }
    }

    int grabErr = _grabber.board().setDataFormat(_clpar.DataFormat);
    if (grabErr != 0) {
        setErrorMessage("Unable to Set_DataFormat() on grabber. Error: 0x%x\n",
                        static_cast<unsigned>(grabErr));
        return grabErr;
    }

    /* Without it the grabber keeps a size of its own; each start sizes it again. */
    sizeGrabberToCamera();

    grabErr = _grabber.board().allocateBuffers(static_cast<int>(_boardFrameBuffer));
    if (grabErr != 0) {
        setErrorMessage("Allocate_Framebuffer(). Error: 0x%x\n", static_cast<unsigned>(grabErr));
        return grabErr;
    }
    return 0;
}

asynStatus VeraVARaruri::sizeGrabberToCamera() {
    DWORD width = 0;
    DWORD height = 0;
    const DWORD err = _camera.TVX_GetActualSize(&width, &height);
    if (err != 0) {
        TVX_TRACE(pasynUserSelf, "TVX_GetActualSize() Error 0x%x\n", err);
        return asynError;
    }
    const int sizeErr = _grabber.board().setFrameSize(fg::FrameSize{width, height});
    if (sizeErr != 0) {
        TVX_TRACE(pasynUserSelf, "Set_Grabber_Size() Error 0x%x\n",
                  static_cast<unsigned int>(sizeErr));
        return asynError;
    }
    return asynSuccess;
}

// Compares the pool's limit with two full-sensor frames of 16-bit pixels. For 2048 x 2048 pixels a
// frame is 8,388,608 bytes, so a limit below 16,777,216 is refused. A limit of 0 means unlimited
// and passes. The sensor size must already have been stored by readInfo.
int VeraVARaruri::checkArrayPool() {
    const size_t maxMemory = pNDArrayPool->getMaxMemory();
    // The cast comes first so that the whole product is computed as size_t and not in 32 bits.
    const size_t frameBytes = size_t(_maxSizeX) * _maxSizeY * sizeof(epicsUInt16);
    if (maxMemory != 0 && maxMemory < 2 * frameBytes) {
        setErrorMessage(
            "The array pool's maxMemory of %zu bytes has no room for two frames of %u x %u "
            "pixels.",
            maxMemory, _maxSizeX, _maxSizeY);
        return asynError;
    }
    return asynSuccess;
}

int VeraVARaruri::readInfo() {
    const DWORD descErr = _camera.TVX_GetCameraDescriptor(&_description);
    if (descErr != 0) {
        TVX_REPORT(pasynUserSelf, DbgError, " err:%d %s", static_cast<int>(descErr),
                   "TVX_GetCameraDescriptor");
    }
    _maxSizeX = _description.wMaxHorzResStd;
    _maxSizeY = _description.wMaxVertResStd;
    if (_maxSizeX == 0 || _maxSizeY == 0) {
        takeSensorSizeWithoutDescription();
    }

    char model[CameraInfoLength] = {0};
    const DWORD infoErr = _camera.TVX_GetInfo(CameraInfoType, model, CameraInfoLength);
    model[CameraInfoLength - 1] = '\0';
    if (infoErr != 0) {
        model[0] = '\0';
    }
    if ((descErr | infoErr) != 0) {
        TVX_REPORT(pasynUserSelf, DbgError, " err:%d %s", static_cast<int>(descErr | infoErr),
                   "TVX_GetInfo");
    }

    char firmware[CameraInfoLength] = {0};
    if (_camera.TVX_GetInfo(FirmwareInfoType, firmware, CameraInfoLength) != 0) {
        firmware[0] = '\0';
    }
    firmware[CameraInfoLength - 1] = '\0';

    const DWORD rateErr = _camera.TVX_GetPixelRate(&_pixelrate);
    if (rateErr != 0) {
        TVX_TRACE(pasynUserSelf, "TVX_GetPixelrate() Error 0x%x\n", rateErr);
    }

    int status = static_cast<int>(rateErr);
    status |= setStringParam(_asynAddr, ADManufacturer, "Talvix GS");
    status |= setStringParam(_asynAddr, ADModel, model);
    status |= setStringParam(_asynAddr, ADSerialNumber, std::to_string(_serialnumber));
    status |= setStringParam(_asynAddr, ADFirmwareVersion, firmware);
    status |= setIntegerParam(_asynAddr, ADMaxSizeX, static_cast<int>(_maxSizeX));
    status |= setIntegerParam(_asynAddr, ADMaxSizeY, static_cast<int>(_maxSizeY));
    status |= setIntegerParam(_asynAddr, TvxCamMinExposureId,
                              nanosecondsParam(_description.dwMinExposure));
    status |= setIntegerParam(_asynAddr, TvxCamMaxExposureId,
                              millisecondsToNanoseconds(_description.dwMaxExposure));
    status |= setIntegerParam(_asynAddr, TvxCamMinExposureStepId,
                              nanosecondsParam(_description.dwMinExposureStep));
    status |=
        setIntegerParam(_asynAddr, TvxCamMinDelayId, nanosecondsParam(_description.dwMinDelay));
    status |= setIntegerParam(_asynAddr, TvxCamMinDelayStepId,
                              nanosecondsParam(_description.dwMinDelayStep));
    status |= setIntegerParam(_asynAddr, TvxCamMaxDelayId,
                              millisecondsToNanoseconds(_description.dwMaxDelay));
    status |= setIntegerParam(_asynAddr, TvxCamMinCoolSetId, _description.sMinCoolSet);
    status |= setIntegerParam(_asynAddr, TvxCamMaxCoolSetId, _description.sMaxCoolSet);
    status |= setIntegerParam(_asynAddr, TvxCamDefaultCoolSetId, _description.sDefaultCoolSet);
    status |= setIntegerParam(_asynAddr, TvxCamPowerDownModeId, _description.wPowerDownMode);
    status |= setIntegerParam(_asynAddr, TvxCamSerialNumberId, static_cast<int>(_serialnumber));
    status |= setIntegerParam(_asynAddr, TvxCamPixelRateValueId, static_cast<int>(_pixelrate));
    return status;
}

// Falls back first to the camera's current image size and then to the SensorWidth and SensorHeight
// constants. The size must not stay 0, because storeOffset subtracts 1 from it as an unsigned
// number and would then accept every offset.
void VeraVARaruri::takeSensorSizeWithoutDescription() {
    DWORD width = 0;
    DWORD height = 0;
    const DWORD err = _camera.TVX_GetActualSize(&width, &height);
    if (err == 0 && width > 0 && height > 0) {
        _maxSizeX = width;
        _maxSizeY = height;
        TVX_LOG(DbgWarning,
                "No sensor size in the camera description: the image size, %u x %u, "
                "is taken.",
                _maxSizeX, _maxSizeY);
        return;
    }
    _maxSizeX = SensorWidth;
    _maxSizeY = SensorHeight;
    TVX_LOG(DbgWarning, "No sensor size from the camera: the full sensor, %u x %u, is taken.",
            _maxSizeX, _maxSizeY);
}

int VeraVARaruri::readSettings() {
    try {
        WORD alignment = 0;
        TVX_CL_TRANSFER_PARAM transfer = {};
        DWORD width = 0;
        DWORD height = 0;
        DWORD rate = 0;
        WORD lutIdentifier = 0;
        WORD lutParameter = 0;
        WORD trigger = 0;
        WORD x0 = 0;
        WORD y0 = 0;
        WORD x1 = 0;
        WORD y1 = 0;
        WORD binHorizontal = 0;
        WORD binVertical = 0;

        const auto check = [this](DWORD err, const char* name) {
            if (err != 0) {
                TVX_REPORT(pasynUserSelf, DbgError, " err:%d %s", static_cast<int>(err), name);
            }
            return err == 0;
        };
        /* Before the monitoring thread starts: its members are still this thread's. */
        const DWORD temperatureErr = _camera.TVX_GetTemperature(&_sCCDTemp, &_sCAMTemp, &_sExtTemp);
        check(temperatureErr, "TVX_GetTemperature");
        check(_camera.TVX_GetBitAlignment(&alignment), "TVX_GetBitAlignment");
        check(_camera.TVX_GetTransferParameter(&transfer, TransferParamLength),
              "TVX_GetTransferParameter");
        const TimingReadBack timing = readTiming();
        const bool timesRead = check(timing.countsError, "TVX_GetDelayExposure");
        const bool timebasesRead = check(timing.timebasesError, "TVX_GetTimebase");
        const bool sizeRead =
            check(_camera.TVX_GetActualSize(&width, &height), "TVX_GetActualSize");
        check(_camera.TVX_GetPixelRate(&rate), "TVX_GetPixelRate");
        check(_camera.TVX_GetLut(&lutIdentifier, &lutParameter), "TVX_GetLut");
        const bool triggerRead = check(_camera.TVX_GetTriggerMode(&trigger), "TVX_GetTriggerMode");
        const bool roiRead = check(_camera.TVX_GetROI(&x0, &y0, &x1, &y1), "TVX_GetROI");
        check(_camera.TVX_GetBinning(&binHorizontal, &binVertical), "TVX_GetBinning");
        WORD timestampMode = 0;
        const bool timestampModeRead =
            check(_camera.TVX_GetTimestampMode(&timestampMode), "TVX_GetTimestampMode");

        /* The settings the camera holds are the ones the first start sends. */
        if (timesRead) {
            _delayTime = timing.timing.delay;
            _exposureTime = timing.timing.exposure;
        }
        if (timebasesRead && timing.timing.delayTimebase < TimebaseCount &&
            timing.timing.exposureTimebase < TimebaseCount) {
            _delayTimebase = timing.timing.delayTimebase;
            _exposureTimebase = timing.timing.exposureTimebase;
        }
        publishTiming(CameraTiming{_delayTime, _exposureTime, _delayTimebase, _exposureTimebase});

        if (!roiRead) {
            /* A region of no pixels would give no frame: the whole image instead. */
            x0 = 0;
            y0 = 0;
            x1 = static_cast<WORD>(sizeRead ? width : _maxSizeX);
            y1 = static_cast<WORD>(sizeRead ? height : _maxSizeY);
            TVX_LOG(DbgWarning,
                    "The camera's region is unknown: the whole image, %u x %u, is taken.",
                    static_cast<unsigned>(x1), static_cast<unsigned>(y1));
        }
        int status = setIntegerParam(_asynAddr, ADMinX, x0);
        status |= setIntegerParam(_asynAddr, ADMinY, y0);
        status |= setIntegerParam(_asynAddr, ADSizeX, static_cast<int>(x1) - static_cast<int>(x0));
        status |= setIntegerParam(_asynAddr, ADSizeY, static_cast<int>(y1) - static_cast<int>(y0));
        if (triggerRead) {
            status |= setIntegerParam(_asynAddr, ADTriggerMode, trigger);
            status |= setIntegerParam(_asynAddr, TvxCamTriggerModeId, trigger);
        }
        if (timestampModeRead) {
            status |= setIntegerParam(_asynAddr, TvxCamTimestampModeId, timestampMode);
        }
        if (temperatureErr == 0) {
            status |= publishTemperatures(_sCCDTemp, _sCAMTemp, _sExtTemp);
        }
        if (status != asynSuccess) {
            TVX_TRACE(pasynUserSelf, "failed to set driver specific parameter\n");
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

}  // namespace tvx
