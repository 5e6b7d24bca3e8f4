#include <algorithm>

#include <boost/bind/bind.hpp>

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxArrayConverter.h"
#include "utsDebug.h"

namespace tvx {

int VeraVARaruri::processImageCallback(NDArray* frame) {
    UTS_SCOPE("************ processImageCallback ************");
    bool ended = false;
    int result = 0;
    {
        // The inner block ends the measurement before the times are published below, so they
        // include this frame. By then processFrame has also released its lock, and it can be taken
        // anew.
        uts::StackMeeter meter(
            boost::bind(&VeraVARaruri::updateImageProcessingTime, this, boost::placeholders::_1));
        result = processFrame(frame, &ended);
    }
    if (ended) {
        /* The acquisition was left before this frame's own processing time was known. */
        ad::Locker lock(this, __FILE__, __LINE__);
        ad::ParametersCallbackCaller cb(this, _asynAddr);
        publishImageProcessingTimes();
    }
    return result;
}

// Sets *ended only when this delivery stopped the acquisition; the return value is 0 on every
// path.
int VeraVARaruri::processFrame(NDArray* frame, bool* ended) {
    ad::Locker lock(this, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    // An unclaimed delivery leaves before any array or counter is touched.
    if (!_grabber.claimDelivery()) {
        return 0;
    }
    if (frame == nullptr) {
        /* Every picture of the counted acquisition is delivered or lost: nothing more comes. */
        _imagesRemaining = 0;
        *ended = accountImages(false);
        return 0;
    }
    const int converted = convertImage(frame);
    showFrameDrop(converted);
    if (converted != 0) {
        // Raised before accountImages runs, because that reads the total through numLostImages.
        ++_imagesLost;
        *ended = accountImages(false);
        return 0;
    }
    *ended = publishImage();
    return 0;
}

bool VeraVARaruri::publishImage() {
    UTS_SCOPE("publishImage");
    const unsigned long acquisition = _acquisitionNumber;
    ++_imageCounter;
    setIntegerParam(_asynAddr, ADNumImagesCounter, static_cast<int>(_imageCounter));
    /* ArrayCounter counts every frame from the value a client last wrote. */
    epicsInt32 arrayCounter = 0;
    getIntegerParam(_asynAddr, NDArrayCounter, &arrayCounter);
    setIntegerParam(_asynAddr, NDArrayCounter,
                    static_cast<epicsInt32>(static_cast<epicsUInt32>(arrayCounter) + 1U));
    NDArray* pImage = pArrays[_asynAddr];
    pImage->uniqueId = static_cast<int>(++_lastUniqueId);
    stampArray(pImage);
    NDArrayInfo_t arrayInfo;
    pImage->getInfo(&arrayInfo);
    int status = setIntegerParam(_asynAddr, NDArraySize, static_cast<int>(arrayInfo.totalBytes));
    status |= setIntegerParam(_asynAddr, NDArraySizeX, static_cast<int>(pImage->dims[0].size));
    status |= setIntegerParam(_asynAddr, NDArraySizeY, static_cast<int>(pImage->dims[1].size));
    if (status != 0) {
        TVX_TRACE(pasynUserSelf, "error of setting PV values\n");
    }
    if (arrayCallbacksEnabled()) {
        callNDCallbacks(pImage);
    }
    /* A start while the plug-ins had the frame began another acquisition: this frame is not
       one of its own. */
    return acquisition == _acquisitionNumber && accountImages(true);
}

bool VeraVARaruri::accountImages(bool published) {
    if (published && _imagesRemaining > 0) {
        --_imagesRemaining;
    }
    const size_t lost = numLostImages();
    const size_t newlyLost = lost - _lostImagesCounted;
    _lostImagesCounted = lost;
    _imagesRemaining -= static_cast<int>(std::min<size_t>(newlyLost, _imagesRemaining));
    setIntegerParam(_asynAddr, TvxCamNumLostImagesId, static_cast<int>(lost));
    if (_imageMode == ADImageContinuous || _imagesRemaining != 0) {
        return false;
    }
    asynPrint(pasynUserSelf, ASYN_TRACE_FLOW,
              "%s: acquisition %lu has all its frames: %u published, %zu lost\n", portName,
              _acquisitionNumber, _imageCounter, lost);
    stopAcquire();
    return true;
}

size_t VeraVARaruri::numLostImages() {
    return _grabber.getNumLostImages() + _imagesLost;
}

int VeraVARaruri::convertImage(NDArray* frame) {
    UTS_SCOPE("convertImage");
    if (pArrays[_asynAddr] != nullptr) {
        pArrays[_asynAddr]->release();
        pArrays[_asynAddr] = nullptr;
    }
    if (_publishFramesAsTaken) {
        frame->reserve();
        pArrays[_asynAddr] = frame;
        return 0;
    }
    NDDimension_t dimsOut[2];
    frame->initDimension(&dimsOut[0], static_cast<size_t>(_sizeX));
    frame->initDimension(&dimsOut[1], static_cast<size_t>(_sizeY));
    dimsOut[0].binning = _binX;
    dimsOut[0].offset = static_cast<size_t>(_minX);
    dimsOut[0].reverse = _reverseX;
    dimsOut[1].binning = _binY;
    dimsOut[1].offset = static_cast<size_t>(_minY);
    dimsOut[1].reverse = _reverseY;
    const int status =
        ArrayConverter(pNDArrayPool).convert(frame, &pArrays[_asynAddr], _outDataType, dimsOut);
    if (status != 0) {
        TVX_TRACE(pasynUserSelf, "NDArrayPool->convert(): error allocating buffer with: %d\n",
                  status);
    }
    return status;
}

void VeraVARaruri::showFrameDrop(int conversionStatus) {
    _conversionStatus = conversionStatus;
    showFrameDrop();
}

// Writes a message only when dropping starts or ends. Ten dropped frames in a row set it once, so
// the byte counts shown are those of the first.
void VeraVARaruri::showFrameDrop() {
    const bool dropping = _conversionStatus != 0 || _framesWithoutMemory.load();
    if (dropping == _frameDropShown) {
        return;
    }
    _frameDropShown = dropping;
    if (!_frameDropShown) {
        clearStatusMessage();
    } else if (pNDArrayPool->getMaxMemory() > 0) {
        setStatusMessage(
            "Frames are dropped: the array pool has no room for them (%zu of %zu bytes of "
            "maxMemory held by arrays in use).",
            pNDArrayPool->getMemorySize(), pNDArrayPool->getMaxMemory());
    } else if (_conversionStatus != 0) {
        setStatusMessage("Frames are dropped: they cannot be converted (error %d).",
                         _conversionStatus);
    } else {
        setStatusMessage("Frames are dropped: there is no memory for them.");
    }
}

void VeraVARaruri::stampArray(NDArray* pImage) {
    // Must precede the parameter writes below, which copy the time stamps it puts into the array.
    updateTimeStamps(pImage);
    getAttributes(pImage->pAttributeList);
    setIntegerParam(_asynAddr, NDUniqueId, pImage->uniqueId);
    setDoubleParam(_asynAddr, NDTimeStamp, pImage->timeStamp);
    setIntegerParam(_asynAddr, NDEpicsTSSec, static_cast<int>(pImage->epicsTS.secPastEpoch));
    setIntegerParam(_asynAddr, NDEpicsTSNsec, static_cast<int>(pImage->epicsTS.nsec));
}

bool VeraVARaruri::arrayCallbacksEnabled() {
    int enabled = 1;
    getIntegerParam(_asynAddr, NDArrayCallbacks, &enabled);
    return enabled != 0;
}

asynStatus VeraVARaruri::callNDCallbacks(NDArray* pImage) {
    UTS_SCOPE("callNDCallbacks");
    uts::StackMeeter meter(
        boost::bind(&VeraVARaruri::updateNDCallbacksTime, this, boost::placeholders::_1));
    // Plug-ins run without the driver lock, so other calls can enter the driver meanwhile.
    // Declared after the meter, it is destroyed first, and the measured time includes waiting to
    // get the lock back.
    ad::UnLocker unlock(this, __FILE__, __LINE__);
    return doCallbacksGenericPointer(pImage, NDArrayData, _asynAddr);
}

void VeraVARaruri::publishImageProcessingTimes() {
    setIntegerParam(_asynAddr, TvxCamMinImageProcessTimeId,
                    static_cast<int>(_minImageProcessTime.load()));
    setIntegerParam(_asynAddr, TvxCamMaxImageProcessTimeId,
                    static_cast<int>(_maxImageProcessTime.load()));
}

// Runs after processFrame has released the lock, hence the atomic loads. Both limits are tested
// separately, since a first value may have to set both.
void VeraVARaruri::updateImageProcessingTime(unsigned long val) {
    if (_maxImageProcessTime.load() < val) {
        _maxImageProcessTime = val;
    }
    if (val < _minImageProcessTime.load()) {
        _minImageProcessTime = val;
    }
}

void VeraVARaruri::updateNDCallbacksTime(unsigned long val) {
    if (_maxNDCallbackTime.load() < val) {
        _maxNDCallbackTime = val;
    }
    if (val < _minNDCallbackTime.load()) {
        _minNDCallbackTime = val;
    }
}

}  // namespace tvx
