#include <algorithm>
#include <iterator>

#include "simState.h"

namespace tvxsim {

namespace {

TVX_Camera_Description defaultDescription() {
    TVX_Camera_Description d = {};
    d.wSize = sizeof(TVX_Camera_Description);
    d.wSensorType = 0x2002;
    d.wMaxHorzResStd = 2560;
    d.wMaxVertResStd = 2160;
    d.wDynRes = 16;
    d.wMaxBinHorz = 4;
    d.wMaxBinVert = 4;
    // Minimum in nanoseconds but maximum in milliseconds, as inRange and framePeriodNs read them:
    // delays run from 0 to 1 s.
    d.dwMinDelay = 0;
    d.dwMaxDelay = 1000;
    d.dwMinDelayStep = 10;
    // The same mixed units: exposures run from 1000 ns (1 µs) to 2000 ms (2 s).
    d.dwMinExposure = 1000;
    d.dwMaxExposure = 2000;
    d.dwMinExposureStep = 10;
    d.sMinCoolSet = -25;
    d.sMaxCoolSet = 20;
    d.sDefaultCoolSet = -10;
    d.wPowerDownMode = 0;
    d.dwPixelRate[0] = 95333333;
    d.dwPixelRate[1] = 286000000;
    return d;
}

// Result appears only as the return type, so callers must name it. It has to be a value: the lock
// is gone once this returns, and a reference into the camera would then be unguarded.
template <typename Result, typename Read>
Result readCamera(int channel, Read read) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return read(cameraAt(channel));
}

template <typename Change>
void changeCamera(int channel, Change change) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    change(cameraAt(channel));
    notifyAllBoards();
}

}  // namespace

// The actual size matches the full region of interest, so a new camera has a valid picture size
// before TVX_ArmCamera is first called.
Camera::Camera()
    : info("Talvix GS cooled CMOS, Camera Link"),
      description(defaultDescription()),
      transfer{115200, 85000000, 0, 0x205, 1},
      roi{0, 0, 2560, 2160},
      actualWidth(2560),
      actualHeight(2160),
      pixelRate(286000000),
      powerOn(Clock::now()) {}

void CameraHead::setCameraType(WORD type) {
    changeCamera(_channel, [&](Camera& c) { c.type = type; });
}

void CameraHead::setSerialNumber(DWORD serial) {
    changeCamera(_channel, [&](Camera& c) { c.serial = serial; });
}

void CameraHead::setInfoText(const std::string& text) {
    changeCamera(_channel, [&](Camera& c) { c.info = text; });
}

void CameraHead::setFirmwareVersion(const std::string& text) {
    changeCamera(_channel, [&](Camera& c) { c.firmware = text; });
}

TVX_Camera_Description CameraHead::description() const {
    return readCamera<TVX_Camera_Description>(_channel, [](Camera& c) { return c.description; });
}

// Delay and exposure already set are not checked against the new limits; framePeriodNs clamps them
// when it computes the period.
void CameraHead::setDescription(const TVX_Camera_Description& description) {
    changeCamera(_channel, [&](Camera& c) { c.description = description; });
}

// The array order is the index temperatureNow expects. With drift enabled these are the centre
// values, not the exact readings.
void CameraHead::setTemperatures(SHORT sensor, SHORT camera, SHORT external) {
    changeCamera(_channel, [&](Camera& c) {
        c.temperatures[0] = sensor;
        c.temperatures[1] = camera;
        c.temperatures[2] = external;
    });
}

void CameraHead::setTemperatureDrift(bool enabled) {
    changeCamera(_channel, [&](Camera& c) { c.temperatureDrift = enabled; });
}

void CameraHead::setPixelRate(DWORD rate) {
    changeCamera(_channel, [&](Camera& c) { c.pixelRate = rate; });
}

TVX_CL_TRANSFER_PARAM CameraHead::transferParameter() const {
    return readCamera<TVX_CL_TRANSFER_PARAM>(_channel, [](Camera& c) { return c.transfer; });
}

// A DataFormat that differs from the board's makes deliver mark the following pictures as not
// intact.
void CameraHead::setTransferParameter(const TVX_CL_TRANSFER_PARAM& parameter) {
    changeCamera(_channel, [&](Camera& c) { c.transfer = parameter; });
}

// Stored without a check; TVX_ArmCamera validates the region and only then derives the actual size
// from it. x1 and y1 are exclusive, so 0 to 2560 is 2560 columns.
void CameraHead::setRoi(WORD x0, WORD y0, WORD x1, WORD y1) {
    changeCamera(_channel, [&](Camera& c) {
        c.roi[0] = x0;
        c.roi[1] = y0;
        c.roi[2] = x1;
        c.roi[3] = y1;
    });
}

// Acts as a lower bound on the frame period: it matters only when longer than delay plus exposure.
void CameraHead::setReadoutTime(uint64_t nanoseconds) {
    changeCamera(_channel, [&](Camera& c) { c.readoutNs = nanoseconds; });
}

// Sessions and the recording state survive. Calls through cameraCall then fail with ErrNoCamera
// and the frame source sleeps, until plug() lets both carry on.
void CameraHead::unplug() {
    changeCamera(_channel, [](Camera& c) { c.plugged = false; });
}

void CameraHead::plug() {
    changeCamera(_channel, [](Camera& c) { c.plugged = true; });
}

void CameraHead::powerCycle() {
    changeCamera(_channel, [](Camera& c) {
        const Camera fresh;
        c.plugged = true;
        c.delay = fresh.delay;
        c.exposure = fresh.exposure;
        c.delayTimebase = fresh.delayTimebase;
        c.exposureTimebase = fresh.exposureTimebase;
        c.triggerMode = fresh.triggerMode;
        c.recording = fresh.recording;
        c.timestampMode = fresh.timestampMode;
        c.transfer = fresh.transfer;
        std::copy(std::begin(fresh.roi), std::end(fresh.roi), std::begin(c.roi));
        c.actualWidth = fresh.actualWidth;
        c.actualHeight = fresh.actualHeight;
        c.powerOn = fresh.powerOn;
        c.exposureHeld = false;
        c.pendingTriggers.clear();
    });
}

bool CameraHead::isPlugged() const {
    return readCamera<bool>(_channel, [](Camera& c) { return c.plugged; });
}

bool CameraHead::isRecording() const {
    return readCamera<bool>(_channel, [](Camera& c) { return c.recording == 1; });
}

WORD CameraHead::triggerMode() const {
    return readCamera<WORD>(_channel, [](Camera& c) { return c.triggerMode; });
}

WORD CameraHead::timestampMode() const {
    return readCamera<WORD>(_channel, [](Camera& c) { return c.timestampMode; });
}

DelayExposure CameraHead::delayExposure() const {
    return readCamera<DelayExposure>(_channel, [](Camera& c) {
        return DelayExposure{c.delay, c.exposure, c.delayTimebase, c.exposureTimebase};
    });
}

// Passing no board leaves out the board's extraDelayNs, so this is the camera's own period.
uint64_t CameraHead::framePeriodNs() const {
    return readCamera<uint64_t>(_channel,
                                [](Camera& c) { return tvxsim::framePeriodNs(c, nullptr); });
}

DWORD CameraHead::actualWidth() const {
    return readCamera<DWORD>(_channel, [](Camera& c) { return c.actualWidth; });
}

DWORD CameraHead::actualHeight() const {
    return readCamera<DWORD>(_channel, [](Camera& c) { return c.actualHeight; });
}

// While on, acceptTrigger refuses triggers; pictures in trigger mode 0 do not pass through it and
// keep coming.
void CameraHead::setExposureInProgress(bool on) {
    changeCamera(_channel, [&](Camera& c) { c.exposureHeld = on; });
}

bool CameraHead::fireExternalTrigger() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Camera& c = cameraAt(_channel);
    // Requires mode 2 exactly, whereas TVX_ForceTrigger accepts any mode but 0.
    if (!c.plugged || c.recording != 1 || c.triggerMode != 2) {
        return false;
    }
    return acceptTrigger(c);
}

}  // namespace tvxsim
