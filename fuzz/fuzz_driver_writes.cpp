/* Sequences of client writes to the camera driver on the simulated rig, in any state, with the
   simulator's faults in between. One input is a script, one step per line:

     <param> <value> [i|f|s]   a client write; param is a parameter index (taken modulo the
                               number of parameters) or a drvInfo string; i writes the value
                               through asynInt32, f through asynFloat64, s through asynOctet,
                               and without a letter through the parameter's own type
     wait                      until the driver leaves Acquire or a frame arrives (at most
                               WaitSeconds; MaxWaits per input)
     restart                   destroys the driver and creates it again
     twin                      a second driver on the same port name, for board 1, created,
                               initialised and destroyed: it must fail without opening a
                               device
     unplug | plug             the camera's cable
     freerun 0|1, stall 0|1    frames as fast as the ring takes them; no frames at all
     trigger                   the camera's external trigger input
     fail <operation> [code] [times]   the simulator's fault switch of an SDK operation (code 0
                               or none: out of range)
   and, before the driver is created (by the first other line, or at the end):
     sensor <width> <height>   the camera's sensor (default 64 x 32, read out in 1 ms)
     buffers <board frame buffers> <maxBuffers> <maxMemory>   the driver's arguments
     monitor <seconds>         the monitoring period
     cameratype <type>         the type the camera reports
   Lines that match none of these are skipped.

   After each step: a write returned an asynStatus and, when refused, an errorMessage; ADStatus
   and the driver's state are states of ADStatus_t, the error state with a status message;
   enumerations, binning and offsets hold values of their ranges, both trigger modes the same; every
   published frame is a consistent NDArray. At the end the driver is stopped by a client write of
   Acquire 0 and must leave Acquire within StopSeconds; idle, it shows Acquire 0 with the board
   stopped. Destroyed, it has closed the board. A camera never unplugged and without fault switches
   is not recording after the stop and the destruction. A hang in any step is the fuzzer's -timeout.
 */

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VeraVARaruri.h"
#include "asynPortDriverTest.h"
#include "errlogTest.h"
#include "fuzzCheck.h"
#include "tvxSim.h"

namespace {

const char PortName[] = "FUZZCAM";
const double WaitSeconds = 0.05;
const int MaxWaits = 3;
/* The camera's read-out time: short exposures give a frame within a wait. */
const uint64_t ReadoutNanoseconds = 1000000;
const double StopSeconds = 10.0;

/* The driver arguments and rig settings an input may choose before the driver exists. */
struct Rig {
    int boardFrameBuffers = 4;
    int maxBuffers = 0;
    size_t maxMemory = 0;
    double monitoringPeriod = 0.05;
};

/* The driver of a board with the monitoring period of the rig. */
class FuzzDriver : public tvx::VeraVARaruri {
  public:
    explicit FuzzDriver(const Rig& rig, unsigned int board = 0)
        : VeraVARaruri(PortName, board, static_cast<unsigned int>(rig.boardFrameBuffers),
                       rig.maxBuffers, rig.maxMemory, 0, 0) {
        _monitoringPeriod = rig.monitoringPeriod;
    }
};

struct Param {
    std::string drvInfo;
    asynParamType type;
};

/* Parameters whose values have a range; a write outside it is refused. */
struct Range {
    const char* drvInfo;
    epicsInt32 lowest;
    epicsInt32 highest;
};
const epicsInt32 Largest = std::numeric_limits<epicsInt32>::max();
const Range ranges[] = {
    {ADAcquireString, 0, 1},
    {ADImageModeString, ADImageSingle, ADImageContinuous},
    {NDDataTypeString, NDInt8, NDFloat64},
    {ADTriggerModeString, 0, 2},
    {"TVXCAM_TRIGGER_MODE", 0, 2},
    {"TVXCAM_EXPOSURE_TIMEBASE", 0, 2},
    {"TVXCAM_DELAY_TIMEBASE", 0, 2},
    {ADBinXString, 1, Largest},
    {ADBinYString, 1, Largest},
    {ADMinXString, 0, Largest},
    {ADMinYString, 0, Largest},
};

long long saturated(double value, long long lowest, long long highest) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(lowest)) {
        return lowest;
    }
    if (value >= static_cast<double>(highest)) {
        return highest;
    }
    return static_cast<long long>(value);
}

epicsInt32 int32Of(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long number = strtoll(begin, &end, 0);
    const long long lowest = std::numeric_limits<epicsInt32>::min();
    const long long highest = std::numeric_limits<epicsInt32>::max();
    if (end != begin && *end == '\0') {
        return static_cast<epicsInt32>(std::min(std::max(number, lowest), highest));
    }
    return static_cast<epicsInt32>(saturated(strtod(begin, nullptr), lowest, highest));
}

/* Reads every byte of a published frame, so that the sanitizer sees a short buffer; returns
   their sum. */
unsigned checkFrame(void* pointer) {
    NDArray* array = static_cast<NDArray*>(pointer);
    FUZZ_CHECK(array != nullptr && array->pData != nullptr, "a frame has data");
    FUZZ_CHECK(array->ndims == 2, "a frame has two dimensions");
    /* Copied as bytes: an invalid value must not be loaded as an NDDataType_t. */
    static_assert(sizeof(NDDataType_t) == sizeof(int), "NDDataType_t is an int");
    int dataType = 0;
    memcpy(&dataType, &array->dataType, sizeof dataType);
    FUZZ_CHECK(dataType >= NDInt8 && dataType <= NDFloat64,
               "a frame's data type is %d, not an NDDataType_t", dataType);
    NDArrayInfo_t info;
    array->getInfo(&info);
    FUZZ_CHECK(info.totalBytes <= array->dataSize, "a frame of %zu bytes has a buffer of %zu",
               info.totalBytes, array->dataSize);
    const unsigned char* bytes = static_cast<const unsigned char*>(array->pData);
    unsigned sum = 0;
    for (size_t i = 0; i < info.totalBytes; ++i) {
        sum += bytes[i];
    }
    return sum;
}

class Session {
  public:
    Session() {
        setSensor(64, 32);
        tvxsim::camera(0).setReadoutTime(ReadoutNanoseconds);
    }
    ~Session() { destroy(); }

    void run(const std::string& script) {
        std::istringstream lines(script);
        for (std::string line; std::getline(lines, line);) {
            step(line);
        }
        finish();
    }

  private:
    void step(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) {
            return;
        }
        if (rigSetting(command, words)) {
            return;
        }
        if (simulatorControl(command, words)) {
            checkState();
            return;
        }
        if (command == "restart") {
            destroy();
            create();
        } else if (command == "twin") {
            twin();
        } else if (command == "wait") {
            waitForProgress();
        } else {
            std::string value;
            std::string kind;
            if (!(words >> value)) {
                return;
            }
            words >> kind;
            write(command, value, kind);
        }
        checkState();
    }

    /* Settings of the rig and the driver's arguments; they count only before the driver. */
    bool rigSetting(const std::string& command, std::istringstream& words) {
        if (command == "sensor") {
            long long width = 0;
            long long height = 0;
            if (!_driver && words >> width >> height) {
                setSensor(width, height);
            }
        } else if (command == "buffers") {
            long long frameBuffers = 0;
            long long maxBuffers = 0;
            unsigned long long maxMemory = 0;
            if (!_driver && words >> frameBuffers >> maxBuffers >> maxMemory) {
                _rig.boardFrameBuffers = static_cast<int>(frameBuffers);
                _rig.maxBuffers = static_cast<int>(maxBuffers);
                _rig.maxMemory = static_cast<size_t>(maxMemory);
            }
        } else if (command == "monitor") {
            double seconds = 0;
            if (!_driver && words >> seconds && seconds >= 0.001 && seconds <= 20) {
                _rig.monitoringPeriod = seconds;
            }
        } else if (command == "cameratype") {
            long long type = 0;
            if (!_driver && words >> type) {
                tvxsim::camera(0).setCameraType(static_cast<WORD>(type));
            }
        } else {
            return false;
        }
        return true;
    }

    bool simulatorControl(const std::string& command, std::istringstream& words) {
        int on = 0;
        if (command == "unplug") {
            tvxsim::camera(0).unplug();
            _cameraFault = true;
        } else if (command == "plug") {
            tvxsim::camera(0).plug();
        } else if (command == "freerun") {
            words >> on;
            tvxsim::board(0).setFreeRunning(on != 0);
        } else if (command == "stall") {
            words >> on;
            tvxsim::board(0).stallDma(on != 0);
        } else if (command == "trigger") {
            tvxsim::camera(0).fireExternalTrigger();
        } else if (command == "fail") {
            std::string operation;
            long long code = 0;
            int times = 1;
            words >> operation;
            words >> code;
            words >> times;
            /* A call that "fails" with 0 would report success without its effect. */
            if (static_cast<DWORD>(code) == 0) {
                code = static_cast<long long>(tvxsim::ErrOutOfRange);
            }
            try {
                tvxsim::failCall(operation, static_cast<DWORD>(code), std::max(times, -1));
                _cameraFault = true;
            } catch (const std::invalid_argument&) {
            }
        } else {
            return false;
        }
        return true;
    }

    void setSensor(long long width, long long height) {
        const WORD w = static_cast<WORD>(std::min(std::max(width, 1LL), 2560LL));
        const WORD h = static_cast<WORD>(std::min(std::max(height, 1LL), 2160LL));
        TVX_Camera_Description description = tvxsim::camera(0).description();
        description.wMaxHorzResStd = w;
        description.wMaxVertResStd = h;
        tvxsim::camera(0).setDescription(description);
        tvxsim::camera(0).setRoi(0, 0, w, h);
    }

    void create() {
        _driver = std::make_unique<FuzzDriver>(_rig);
        _driver->init();
        if (_params.empty()) {
            const char* name = nullptr;
            asynParamType type = asynParamNotDefined;
            for (int index = 0; _driver->getParamName(index, &name) == asynSuccess &&
                                _driver->getParamType(index, &type) == asynSuccess;
                 ++index) {
                _params.push_back(Param{name, type});
            }
        }
        int arrayData = -1;
        FUZZ_CHECK(_driver->findParam(NDArrayDataString, &arrayData) == asynSuccess,
                   "the driver publishes frames");
        asynTest::addGenericPointerListener(_driver.get(), arrayData, 0, [this](void* pointer) {
            _pixelSum += checkFrame(pointer);
            ++_frames;
        });
    }

    void destroy() {
        if (!_driver) {
            return;
        }
        _driver.reset();
        FUZZ_CHECK(!tvxsim::board(0).isOpen(), "a destroyed driver closes its board");
        if (cameraAnswers()) {
            FUZZ_CHECK(!tvxsim::camera(0).isRecording(), "a destroyed driver stops the camera");
        }
    }

    void twin() {
        driver();
        const bool boardOpenBefore = tvxsim::board(0).isOpen();
        /* The first driver's threads make their calls meanwhile, but none opens a device. */
        tvxsim::clearCallLog();
        tvxsim::setCallLogEnabled(true);
        {
            FuzzDriver second(_rig, 1);
            second.init();
            FUZZ_CHECK(second.getState() == ADStatusError, "a second driver on port %s is %d",
                       PortName, static_cast<int>(second.getState()));
        }
        tvxsim::setCallLogEnabled(false);
        const size_t opened = tvxsim::countCalls("Open_Cam") + tvxsim::countCalls("Open_Grabber");
        FUZZ_CHECK(opened == 0, "a second driver on port %s opened %zu devices", PortName, opened);
        FUZZ_CHECK(tvxsim::board(0).isOpen() == boardOpenBefore,
                   "a second driver opened or closed the first one's board");
    }

    /* A camera never unplugged and without a fault switch carries out every command. */
    bool cameraAnswers() const { return !_cameraFault; }

    FuzzDriver& driver() {
        if (!_driver) {
            create();
        }
        return *_driver;
    }

    /* The parameter a script names, by index or drvInfo; nullptr for an unknown name. */
    const Param* param(const std::string& word) {
        driver();
        const char* begin = word.c_str();
        char* end = nullptr;
        const long long index = strtoll(begin, &end, 0);
        if (end != begin && *end == '\0') {
            const long long count = static_cast<long long>(_params.size());
            return &_params[static_cast<size_t>(((index % count) + count) % count)];
        }
        for (const Param& candidate : _params) {
            if (candidate.drvInfo == word) {
                return &candidate;
            }
        }
        return nullptr;
    }

    void write(const std::string& name, const std::string& value, const std::string& kind) {
        const Param* target = param(name);
        if (target == nullptr || target->type == asynParamGenericPointer) {
            return;
        }
        char interface = kind.empty() ? 0 : kind[0];
        if (interface != 'i' && interface != 'f' && interface != 's') {
            interface = target->type == asynParamFloat64 ? 'f'
                        : target->type == asynParamOctet ? 's'
                                                         : 'i';
        }
        std::string message;
        const long long code = clientWrite(target->drvInfo, interface, value, &message);
        FUZZ_CHECK(code >= asynSuccess && code <= asynParamInvalidList,
                   "write %s %s (%c) returned 0x%llx, not an asynStatus", target->drvInfo.c_str(),
                   value.c_str(), interface, code);
        FUZZ_CHECK(code == asynSuccess || !message.empty(),
                   "write %s %s (%c) was refused with %lld and no errorMessage",
                   target->drvInfo.c_str(), value.c_str(), interface, code);
    }

    /* A client write as the asyn port thread makes it; the status as a number, so that a code
       outside asynStatus is seen before anything loads it as one. */
    long long clientWrite(const std::string& drvInfo, char interface, const std::string& value,
                          std::string* errorMessage) {
        FuzzDriver& port = driver();
        char message[256] = "";
        asynUser user{};
        user.timeout = 1.0;
        user.errorMessage = message;
        user.errorMessageSize = static_cast<int>(sizeof message);
        port.lock();
        long long code =
            static_cast<long long>(port.drvUserCreate(&user, drvInfo.c_str(), nullptr, nullptr));
        if (code == asynSuccess && interface == 'i') {
            code = static_cast<long long>(port.writeInt32(&user, int32Of(value)));
        } else if (code == asynSuccess && interface == 'f') {
            code = static_cast<long long>(port.writeFloat64(&user, strtod(value.c_str(), nullptr)));
        } else if (code == asynSuccess) {
            size_t written = 0;
            code = static_cast<long long>(
                port.writeOctet(&user, value.c_str(), value.size(), &written));
        }
        port.unlock();
        *errorMessage = message;
        return code;
    }

    void waitForProgress() {
        FuzzDriver& port = driver();
        if (++_waits > MaxWaits) {
            return;
        }
        const unsigned long framesBefore = _frames;
        waitUntil(WaitSeconds,
                  [&] { return port.getState() != ADStatusAcquire || _frames != framesBefore; });
    }

    template <class Condition>
    static bool waitUntil(double seconds, Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return condition();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    /* A parameter as the driver holds it: a disconnected port refuses its clients. */
    epicsInt32 heldInt(const char* drvInfo) {
        int index = -1;
        epicsInt32 value = -1;
        _driver->lock();
        if (_driver->findParam(drvInfo, &index) == asynSuccess) {
            _driver->getIntegerParam(0, index, &value);
        }
        _driver->unlock();
        return value;
    }
    std::string heldString(const char* drvInfo) {
        int index = -1;
        std::string value;
        _driver->lock();
        if (_driver->findParam(drvInfo, &index) == asynSuccess) {
            _driver->getStringParam(0, index, value);
        }
        _driver->unlock();
        return value;
    }

    void checkState() {
        if (!_driver) {
            return;
        }
        const epicsInt32 status = heldInt(ADStatusString);
        FUZZ_CHECK(status >= ADStatusIdle && status <= ADStatusAborted,
                   "ADStatus is %d, not an ADStatus_t", status);
        const long long state = static_cast<long long>(_driver->getState());
        FUZZ_CHECK(state >= ADStatusIdle && state <= ADStatusAborted,
                   "the driver's state is %lld, not an ADStatus_t", state);
        if (state == ADStatusError || state == ADStatusDisconnected) {
            FUZZ_CHECK(!heldString(ADStatusMessageString).empty(),
                       "the state %lld has no status message", state);
        }
        const epicsInt32 triggerMode = heldInt(ADTriggerModeString);
        const epicsInt32 cameraTriggerMode = heldInt("TVXCAM_TRIGGER_MODE");
        FUZZ_CHECK(triggerMode == cameraTriggerMode, "ADTriggerMode %d, TVXCAM_TRIGGER_MODE %d",
                   triggerMode, cameraTriggerMode);
        for (const Range& range : ranges) {
            const epicsInt32 value = heldInt(range.drvInfo);
            FUZZ_CHECK(value >= range.lowest && value <= range.highest, "%s is %d, outside %d..%d",
                       range.drvInfo, value, range.lowest, range.highest);
        }
    }

    void finish() {
        FuzzDriver& port = driver();
        std::string message;
        const long long code = clientWrite(ADAcquireString, 'i', "0", &message);
        FUZZ_CHECK(code >= asynSuccess && code <= asynParamInvalidList,
                   "the stop returned 0x%llx, not an asynStatus", code);
        FUZZ_CHECK(waitUntil(StopSeconds, [&] { return port.getState() != ADStatusAcquire; }),
                   "a client's stop ends the acquisition");
        checkState();
        if (port.getState() == ADStatusIdle) {
            const epicsInt32 acquire = heldInt(ADAcquireString);
            FUZZ_CHECK(acquire == 0, "an idle driver shows Acquire %d", acquire);
            FUZZ_CHECK(!tvxsim::board(0).isAcquiring(), "an idle driver's board acquires");
            if (cameraAnswers()) {
                FUZZ_CHECK(!tvxsim::camera(0).isRecording(), "an idle driver's camera records");
            }
        }
        destroy();
    }

    Rig _rig;
    std::unique_ptr<FuzzDriver> _driver;
    std::vector<Param> _params;
    std::atomic<unsigned long> _frames{0};
    std::atomic<unsigned> _pixelSum{0};
    int _waits = 0;
    /* The camera has been unplugged or a fault switch set in this input. */
    bool _cameraFault = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    errlogSetConsole(0);
    asynTest::setTraceConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvxsim::reset();
    tvxsim::setCallLogEnabled(false);
    {
        Session session;
        session.run(std::string(reinterpret_cast<const char*>(data), size));
    }
    tvxsim::reset();
    return 0;
}
