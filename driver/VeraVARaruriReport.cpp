/* The driver's part of asynReport. */

#include <string>

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxVersion.h"

namespace tvx {

namespace {

const char* imageModeName(int mode) {
    switch (mode) {
        case ADImageSingle:
            return "single";
        case ADImageMultiple:
            return "multiple";
        case ADImageContinuous:
            return "continuous";
        default:
            return "unknown";
    }
}

// The range test comes before the index because the code is a plain parameter value: -1 gives "?"
// and does not read outside the table.
const char* timebaseName(int code) {
    return code >= 0 && code < VeraVARaruri::TimebaseCount ? VeraVARaruri::TimebaseUnits[code]
                                                           : "?";
}

/* The values the report prints, read together under the port lock. */
struct Snapshot {
    // The strings are copies, so they stay valid after the port lock is released, whatever the
    // driver writes meanwhile.
    std::string model, serial, firmware, lastError;
    int imageMode = 0, numImages = 0, arrayCounter = 0, dataType = 0, triggerMode = 0;
    int exposure = 0, exposureTimebase = 0, delay = 0, delayTimebase = 0;
    int cameraTemperature = 0, externalTemperature = 0;
    double sensorTemperature = 0, acquireTime = 0;
    epicsUInt32 imageCounter = 0;
    size_t lost = 0;
    // Like the other numbers these start with a defined value, so a read that stores nothing still
    // leaves something printable, here a binning of 1 x 1.
    int minX = 0, minY = 0, sizeX = 0, sizeY = 0, binX = 1, binY = 1, reverseX = 0, reverseY = 0;
};

}  // namespace

void VeraVARaruri::report(FILE* fp, int details) {
    if (fp == nullptr) {
        return;
    }
    Snapshot s;
    {
        ad::Locker lock(this, __FILE__, __LINE__);
        getStringParam(_asynAddr, ADModel, s.model);
        getStringParam(_asynAddr, ADSerialNumber, s.serial);
        getStringParam(_asynAddr, ADFirmwareVersion, s.firmware);
        s.lastError = _strMsg;
        const struct {
            int param;
            int* value;
        } integers[] = {
            {ADImageMode, &s.imageMode},
            {ADNumImages, &s.numImages},
            {NDArrayCounter, &s.arrayCounter},
            {NDDataType, &s.dataType},
            {ADTriggerMode, &s.triggerMode},
            {TvxCamExposureId, &s.exposure},
            {TvxCamExposureTimebaseId, &s.exposureTimebase},
            {TvxCamDelayId, &s.delay},
            {TvxCamDelayTimebaseId, &s.delayTimebase},
            {TvxCamCameraTemperatureId, &s.cameraTemperature},
            {TvxCamExternalTemperatureId, &s.externalTemperature},
            {ADMinX, &s.minX},
            {ADMinY, &s.minY},
            {ADSizeX, &s.sizeX},
            {ADSizeY, &s.sizeY},
            {ADBinX, &s.binX},
            {ADBinY, &s.binY},
            {ADReverseX, &s.reverseX},
            {ADReverseY, &s.reverseY},
        };
        for (const auto& integer : integers) {
            getIntegerParam(_asynAddr, integer.param, integer.value);
        }
        getDoubleParam(_asynAddr, ADTemperatureActual, &s.sensorTemperature);
        getDoubleParam(_asynAddr, ADAcquireTime, &s.acquireTime);
        s.imageCounter = _imageCounter;
        s.lost = numLostImages();
    }

    fprintf(fp, "Talvix GS driver %s, port %s\n", TVX_DRIVER_VERSION, portName);
    fprintf(fp, "  Camera: %s, serial %s, firmware %s\n", s.model.c_str(), s.serial.c_str(),
            s.firmware.empty() ? "not reported" : s.firmware.c_str());
    fprintf(fp, "  State: %s, image mode %s (%d images)\n", driverStateName(getState()),
            imageModeName(s.imageMode), s.numImages);
    fprintf(fp, "  Frames: %u delivered in the last acquisition, %zu lost, queue %zu of %zu\n",
            s.imageCounter, s.lost, _grabber.getNumQueuedImages(), _grabber.getBufferSize());
    fprintf(fp, "  Temperatures: sensor %g C, camera %d C, external %d C\n", s.sensorTemperature,
            s.cameraTemperature, s.externalTemperature);
    fprintf(fp, "  Last error: %s\n", s.lastError.empty() ? "none" : s.lastError.c_str());
    if (details > 0) {
        fprintf(fp, "  Sensor %u x %u; region %d, %d, %d x %d, binning %d x %d, reverse %d/%d\n",
                _maxSizeX, _maxSizeY, s.minX, s.minY, s.sizeX, s.sizeY, s.binX, s.binY, s.reverseX,
                s.reverseY);
        fprintf(fp, "  Exposure %d %s (%g s), delay %d %s, trigger mode %d, data type %d\n",
                s.exposure, timebaseName(s.exposureTimebase), s.acquireTime, s.delay,
                timebaseName(s.delayTimebase), s.triggerMode, s.dataType);
        fprintf(fp, "  Board %u, %u board frame buffers; array counter %d\n", _grabberId,
                _boardFrameBuffer, s.arrayCounter);
        const unsigned long minProcess = _minImageProcessTime.load();
        const unsigned long maxProcess = _maxImageProcessTime.load();
        if (minProcess <= maxProcess) {
            fprintf(fp,
                    "  Processing time per frame %lu to %lu ticks, plug-in callbacks %lu to %lu "
                    "ticks\n",
                    minProcess, maxProcess, _minNDCallbackTime.load(), _maxNDCallbackTime.load());
        } else {
            fprintf(fp, "  No frame processed yet\n");
        }
    }
    ADDriver::report(fp, details);
}

}  // namespace tvx
