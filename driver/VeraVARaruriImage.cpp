#include <string.h>

#include <boost/bind/bind.hpp>

#include "VeraVARaruri.h"
#include "adLockKeeper.h"
#include "tvxArrayConverter.h"
#include "utsDebug.h"

namespace tvx {

int VeraVARaruri::processImageCallback(WORD* rawData, size_t rawDataSize) {
    UTS_SCOPE("************ processImageCallback ************");
    uts::StackMeeter meter(
        boost::bind(&VeraVARaruri::updateImageProcessingTime, this, boost::placeholders::_1));
    if (_ndaRaw == nullptr || _ndaRaw->pData == nullptr) {
        return 1;
    }
    NDArrayInfo_t arrayInfo;
    _ndaRaw->getInfo(&arrayInfo);
    if (rawDataSize < arrayInfo.totalBytes) {
        if (!_shortFrameReported.exchange(true)) {
            TVX_LOG(DbgError,
                    "Frame of %zu bytes is shorter than the raw array (%zu bytes); dropped.",
                    rawDataSize, arrayInfo.totalBytes);
        }
        return 1;
    }
    memcpy(_ndaRaw->pData, rawData, arrayInfo.totalBytes);

    ad::Locker lock(this, __FILE__, __LINE__);
    ad::ParametersCallbackCaller cb(this, _asynAddr);
    const int converted = convertImage();
    showFrameDrop(converted);
    if (converted == 0) {
        UTS_SCOPE("processImage");
        ++_imageCounter;
        const int counter = static_cast<int>(_imageCounter);
        setIntegerParam(_asynAddr, NDArrayCounter, counter);
        setIntegerParam(_asynAddr, ADNumImagesCounter, counter);
        NDArray* pImage = pArrays[_asynAddr];
        pImage->uniqueId = counter;
        stampArray(pImage);
        pImage->getInfo(&arrayInfo);
        int status =
            setIntegerParam(_asynAddr, NDArraySize, static_cast<int>(arrayInfo.totalBytes));
        status |= setIntegerParam(_asynAddr, NDArraySizeX, static_cast<int>(pImage->dims[0].size));
        status |= setIntegerParam(_asynAddr, NDArraySizeY, static_cast<int>(pImage->dims[1].size));
        if (status != 0) {
            TVX_TRACE(pasynUserSelf, "error of setting PV values\n");
        }
        if (arrayCallbacksEnabled()) {
            callNDCallbacks(pImage);
        }
        if (_imagesRemaining > 0) {
            --_imagesRemaining;
        }
        if (_imageMode != ADImageContinuous && _imagesRemaining == 0) {
            stopAcquire();
        }
    }
    return 0;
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
