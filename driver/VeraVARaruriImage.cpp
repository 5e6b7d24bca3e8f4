#include <string.h>

#include <boost/bind/bind.hpp>

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxArrayConverter.h"
#include "utsDebug.h"

namespace tvx {

int VeraVARaruri::processImageCallback(WORD* rawData, size_t rawDataSize) {
    UTS_SCOPE("************ processImageCallback ************");
    bool ended = false;
    int result = 0;
    {
        uts::StackMeeter meter(
            boost::bind(&VeraVARaruri::updateImageProcessingTime, this, boost::placeholders::_1));
        result = processFrame(rawData, rawDataSize, &ended);
    }
    if (ended) {
        /* The acquisition was left before this frame's own processing time was known. */
        ad::Locker lock(this, __FILE__, __LINE__);
        ad::ParametersCallbackCaller cb(this, _asynAddr);
        publishImageProcessingTimes();
    }
    return result;
}

int VeraVARaruri::processFrame(WORD* rawData, size_t rawDataSize, bool* ended) {
    if (_ndaRaw == nullptr || _ndaRaw->pData == nullptr) {
        return 1;
    }
    ad::Locker lock(this, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    if (!_grabber.claimDelivery()) {
        return 0;
    }
    if (rawData == nullptr) {
        /* Every picture of the counted acquisition is delivered or lost: nothing more comes. */
        _imagesRemaining = 0;
        *ended = accountImages(false);
        return 0;
    }
    NDArrayInfo_t arrayInfo;
    _ndaRaw->getInfo(&arrayInfo);
    if (rawDataSize < arrayInfo.totalBytes) {
        if (!_shortFrameReported.exchange(true)) {
            TVX_LOG(DbgError,
                    "Frame of %zu bytes is shorter than the raw array (%zu bytes); dropped.",
                    rawDataSize, arrayInfo.totalBytes);
        }
        ++_imagesLost;
        *ended = accountImages(false);
        return 1;
    }
    memcpy(_ndaRaw->pData, rawData, arrayInfo.totalBytes);

    const int converted = convertImage();
    showFrameDrop(converted);
    if (converted != 0) {
        ++_imagesLost;
        *ended = accountImages(false);
        return 0;
    }
    *ended = publishImage();
    return 0;
}

bool VeraVARaruri::publishImage() {
    UTS_SCOPE("processImage");
    const unsigned long acquisition = _acquisitionNumber;
    ++_imageCounter;
    const int counter = static_cast<int>(_imageCounter);
    setIntegerParam(_asynAddr, NDArrayCounter, counter);
    setIntegerParam(_asynAddr, ADNumImagesCounter, counter);
    NDArray* pImage = pArrays[_asynAddr];
    pImage->uniqueId = counter;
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
    size_t newlyLost = lost > _lostImagesCounted ? lost - _lostImagesCounted : 0;
    _lostImagesCounted = lost;
    while (newlyLost > 0 && _imagesRemaining > 0) {
        --_imagesRemaining;
        --newlyLost;
    }
    setIntegerParam(_asynAddr, TvxCamNumLostImagesId, static_cast<int>(lost));
    if (_imageMode == ADImageContinuous || _imagesRemaining != 0) {
        return false;
    }
    stopAcquire();
    return true;
}

size_t VeraVARaruri::numLostImages() {
    return _grabber.getNumLostImages() + _imagesLost;
}

int VeraVARaruri::convertImage() {
    UTS_SCOPE("propogateImage");
    NDDimension_t dimsOut[2];
    _ndaRaw->initDimension(&dimsOut[0], static_cast<size_t>(_sizeX));
    _ndaRaw->initDimension(&dimsOut[1], static_cast<size_t>(_sizeY));
    dimsOut[0].binning = _binX;
    dimsOut[0].offset = static_cast<size_t>(_minX);
    dimsOut[0].reverse = _reverseX;
    dimsOut[1].binning = _binY;
    dimsOut[1].offset = static_cast<size_t>(_minY);
    dimsOut[1].reverse = _reverseY;
    if (pArrays[_asynAddr] != nullptr) {
        pArrays[_asynAddr]->release();
        pArrays[_asynAddr] = nullptr;
    }
    const int status =
        ArrayConverter(pNDArrayPool).convert(_ndaRaw, &pArrays[_asynAddr], _outDataType, dimsOut);
    if (status != 0) {
        TVX_TRACE(pasynUserSelf, "NDArrayPool->convert(): error allocating buffer with: %d\n",
                  status);
    }
    return status;
}

void VeraVARaruri::showFrameDrop(int status) {
    if ((status != 0) == _frameDropShown) {
        return;
    }
    _frameDropShown = status != 0;
    if (!_frameDropShown) {
        clearStatusMessage();
    } else if (pNDArrayPool->getMaxMemory() > 0) {
        setStatusMessage(
            "Frames are dropped: the array pool has no room for them (%zu of %zu bytes of "
            "maxMemory held by arrays in use).",
            pNDArrayPool->getMemorySize(), pNDArrayPool->getMaxMemory());
    } else {
        setStatusMessage("Frames are dropped: they cannot be converted (error %d).", status);
    }
}

void VeraVARaruri::stampArray(NDArray* pImage) {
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
    ad::UnLocker unlock(this, __FILE__, __LINE__);
    return doCallbacksGenericPointer(pImage, NDArrayData, _asynAddr);
}

void VeraVARaruri::publishImageProcessingTimes() {
    setIntegerParam(_asynAddr, TvxCamMinImageProcessTimeId,
                    static_cast<int>(_minImageProcessTime.load()));
    setIntegerParam(_asynAddr, TvxCamMaxImageProcessTimeId,
                    static_cast<int>(_maxImageProcessTime.load()));
}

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
