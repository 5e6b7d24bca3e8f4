/*
 * Records what an asyn port delivers as a list of frames that a caller can count, wait for and
 * copy out. The attachment made in the constructor calls receive() for an incoming array, which
 * turns it into a Frame and appends it to received. The list and the stall state are guarded by
 * one mutex, and one condition variable signals their changes. With stall(true) callbacks are held
 * inside receive() until stall(false).
 */
#include "NDArraySink.h"

#include <stdio.h>

#include <chrono>

#include "NDArrayAttachment.h"

namespace {

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Tries the string form first, since that getValue() fails for a number, and then reads the value
// as a double. 17 significant digits are enough to restore a double exactly. An attribute without
// a value gives an empty text.
std::string attributeText(NDAttribute* attribute) {
    std::string text;
    if (attribute->getValue(text) == ND_SUCCESS) {
        return text;
    }
    double value = 0;
    if (attribute->getValue(NDAttrFloat64, &value) != ND_SUCCESS) {
        return "";
    }
    char number[32];
    snprintf(number, sizeof number, "%.17g", value);
    return number;
}

}  // namespace

NDArraySink::NDArraySink(asynPortDriver* driver, int addr, size_t keepData)
    : keepData(keepData),
      attachment(std::make_unique<NDArrayAttachment>(
          driver, addr, [this](NDArray* pArray) { receive(pArray); })) {}

NDArraySink::~NDArraySink() {
    // Callbacks held in receive() must be let go before detaching, or they would wait on for a
    // stall that nobody ends.
    stall(false);
    attachment->detach();
}

void NDArraySink::receive(NDArray* pArray) {
    if (!pArray) {
        return;
    }
    std::unique_lock<std::mutex> guard(mutex);
    if (stalling) {
        ++stalledCallbacks;
        changed.notify_all();
        // The wait gives up the mutex, so waitStalled() can see the count and further callbacks
        // can join it.
        changed.wait(guard, [this] { return !stalling; });
        --stalledCallbacks;
    }
    Frame frame{};
    frame.uniqueId = pArray->uniqueId;
    frame.timeStamp = pArray->timeStamp;
    frame.epicsTS = pArray->epicsTS;
    for (NDAttribute* attribute = pArray->pAttributeList->next(nullptr); attribute != nullptr;
         attribute = pArray->pAttributeList->next(attribute)) {
        frame.attributes[attribute->getName()] = attributeText(attribute);
    }
    frame.dataType = pArray->dataType;
    frame.ndims = pArray->ndims;
    for (int i = 0; i < pArray->ndims && i < ND_ARRAY_MAX_DIMS; ++i) {
        frame.dims[i] = pArray->dims[i].size;
    }
    if (keepData > 0) {
        /* The buffer of the frame that leaves the ring is reused for the new one. */
        if (received.size() >= keepData) {
            // With keepData 2 and 5 frames received, frame 3 gives up its buffer; frame 4 and the
            // new frame 5 then hold data.
            frame.data.swap(received[received.size() - keepData].data);
        }
        NDArrayInfo_t info;
        pArray->getInfo(&info);
        const unsigned char* bytes = static_cast<const unsigned char*>(pArray->pData);
        if (bytes) {
            frame.data.assign(bytes, bytes + info.totalBytes);
        } else {
            // The swapped buffer may still hold the bytes of an older frame.
            frame.data.clear();
        }
    }
    received.push_back(std::move(frame));
    changed.notify_all();
}

size_t NDArraySink::count() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received.size();
}

bool NDArraySink::waitForCount(size_t n, double timeoutSeconds) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_until(guard, deadlineAfter(timeoutSeconds),
                              [this, n] { return received.size() >= n; });
}

std::vector<NDArraySink::Frame> NDArraySink::frames() const {
    std::lock_guard<std::mutex> guard(mutex);
    return received;
}

void NDArraySink::stall(bool on) {
    std::lock_guard<std::mutex> guard(mutex);
    stalling = on;
    changed.notify_all();
}

bool NDArraySink::waitStalled(double timeoutSeconds) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_until(guard, deadlineAfter(timeoutSeconds),
                              [this] { return stalledCallbacks > 0; });
}

void NDArraySink::clear() {
    std::lock_guard<std::mutex> guard(mutex);
    received.clear();
}
