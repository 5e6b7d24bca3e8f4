/*
 * Records simulated SDK calls and makes chosen ones fail. Simulated functions pass through
 * enterCall, which logs the call and returns the injected error code, or 0 to proceed. The other
 * functions let a test set faults and read the log. Both live in the registry under its mutex,
 * which enterCall expects to be held already, while the others take it themselves.
 */
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "simState.h"

namespace tvxsim {

namespace {

// The spelling must match the string given to enterCall exactly. A new operation has to be added
// here before failCall accepts it.
const char* const knownOperations[] = {
    "Open_Cam",
    "Close_Cam",
    "TVX_GetCameraType",
    "TVX_GetCameraDescriptor",
    "TVX_GetInfo",
    "TVX_GetTemperature",
    "TVX_SetRecordingState",
    "TVX_GetRecordingState",
    "TVX_ArmCamera",
    "TVX_ForceTrigger",
    "TVX_GetTriggerMode",
    "TVX_SetTriggerMode",
    "TVX_SetDelayExposure",
    "TVX_GetDelayExposure",
    "TVX_SetTimebase",
    "TVX_GetTimebase",
    "TVX_SetTimestampMode",
    "TVX_GetTimestampMode",
    "TVX_SetCameraToCurrentTime",
    "TVX_GetActualSize",
    "TVX_GetROI",
    "TVX_GetBinning",
    "TVX_GetBitAlignment",
    "TVX_GetLut",
    "TVX_GetPixelRate",
    "TVX_GetTransferParameter",
    "TVX_SetTransferParameter",
    "Open_Grabber",
    "Set_Grabber_Size",
    "Extract_Image",
    "Get_Image_Line",
    "Check_DRAM_Status",
    "Set_DataFormat",
    "Set_Grabber_Param",
    "Allocate_Framebuffer",
    "Get_actual_size",
    "Start_Aquire",
    "Stop_Aquire",
    "Wait_For_Image",
    "Check_DMA_Length",
    "Get_Framebuffer_adr",
    "Grb_getLastPicNumberBlockingEx",
    "Grb_getParameter",
    "Grb_getParameterEx",
    "Grb_Error",
    "Grb_IoWriteTiff",
};

bool isKnownOperation(const std::string& operation) {
    return std::find(std::begin(knownOperations), std::end(knownOperations), operation) !=
           std::end(knownOperations);
}

}  // namespace

// Call with the registry mutex held. The functions below that lock it must not be called from such
// a place, since the mutex is not recursive.
DWORD enterCall(const char* operation, std::vector<long long> args) {
    Registry& r = registry();
    if (r.logEnabled) {
        // Dropping the oldest entry keeps the log bounded in long runs.
        if (r.log.size() >= CallLogCapacity) {
            r.log.pop_front();
        }
        r.log.push_back(Call{operation, std::move(args)});
    }
    if (r.faults.empty()) {
        return 0;
    }
    auto found = r.faults.find(operation);
    if (found == r.faults.end()) {
        return 0;
    }
    // Copied before the entry may be erased, which would invalidate found.
    DWORD code = found->second.code;
    // A count of 2 fails two calls, and the second one removes the entry. A count of -1 is never
    // decremented, so that fault lasts until it is cleared.
    if (found->second.remaining > 0 && --found->second.remaining == 0) {
        r.faults.erase(found);
    }
    return code;
}

// A positive times fails that many calls, a negative one fails them until cleared, and 0 removes
// the fault. A new setting replaces the earlier one for the same operation.
void failCall(const std::string& operation, DWORD code, int times) {
    if (!isKnownOperation(operation)) {
        // Throws on an unknown name, since a misspelt fault would otherwise never fire and the
        // test would pass unnoticed.
        throw std::invalid_argument("not an SDK operation: " + operation);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (times == 0) {
        r.faults.erase(operation);
        return;
    }
    r.faults[operation] = Fault{code, times < 0 ? -1 : times};
}

void clearFault(const std::string& operation) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.faults.erase(operation);
}

void clearFaults() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.faults.clear();
}

std::vector<Call> callLog() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Returns a copy, so the caller can go through it while other threads keep logging.
    return std::vector<Call>(r.log.begin(), r.log.end());
}

void clearCallLog() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.log.clear();
}

// Counts only what the log still holds: calls pushed out by the capacity limit, cleared, or made
// while logging was off are missing.
size_t countCalls(const std::string& operation) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<size_t>(std::count_if(
        r.log.begin(), r.log.end(), [&](const Call& c) { return c.operation == operation; }));
}

void setCallLogEnabled(bool enabled) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Turning the log off keeps existing entries, and injected faults still apply because
    // enterCall tests them separately.
    r.logEnabled = enabled;
}

}  // namespace tvxsim
