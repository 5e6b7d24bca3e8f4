#include "NDTiffWriter.h"

#include <stdint.h>
#include <string.h>
#include <tiffio.h>

#include <memory>
#include <vector>

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct SampleLayout {
    uint16_t bitsPerSample;
    uint16_t sampleFormat;
};

bool sampleLayout(NDDataType_t dataType, SampleLayout* layout) {
    switch (dataType) {
        case NDInt8:
            *layout = {8, SAMPLEFORMAT_INT};
            return true;
        case NDUInt8:
            *layout = {8, SAMPLEFORMAT_UINT};
            return true;
        case NDInt16:
            *layout = {16, SAMPLEFORMAT_INT};
            return true;
        case NDUInt16:
            *layout = {16, SAMPLEFORMAT_UINT};
            return true;
        case NDInt32:
            *layout = {32, SAMPLEFORMAT_INT};
            return true;
        case NDUInt32:
            *layout = {32, SAMPLEFORMAT_UINT};
            return true;
        case NDFloat32:
            *layout = {32, SAMPLEFORMAT_IEEEFP};
            return true;
        case NDFloat64:
            *layout = {64, SAMPLEFORMAT_IEEEFP};
            return true;
        default:
            return false;
    }
}

}  // namespace

bool writeTiffFile(const NDArray& array, const std::string& fileName, std::string* error) {
    SampleLayout layout;
    if (!sampleLayout(array.dataType, &layout)) {
        *error = "data type not supported for TIFF";
        return false;
    }
    if (array.ndims < 1 || array.ndims > 2) {
        *error = "only 1-D and 2-D arrays are written to TIFF";
        return false;
    }
    const size_t width = array.dims[0].size;
    const size_t height = array.ndims == 2 ? array.dims[1].size : 1;
    const size_t rowBytes = width * (layout.bitsPerSample / 8);
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX || !array.pData ||
        array.dataSize < rowBytes * height) {
        *error = "array has no data of its size";
        return false;
    }

    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(fileName.c_str(), "w"));
    if (!tiff) {
        *error = "cannot open file " + fileName;
        return false;
    }
    TIFF* out = tiff.get();
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
    TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));

    /* libtiff may modify the buffer it writes from, and the array is shared: write from a copy. */
    std::vector<unsigned char> row(rowBytes);
    const unsigned char* data = static_cast<const unsigned char*>(array.pData);
    for (size_t y = 0; y < height; ++y) {
        memcpy(row.data(), data + y * rowBytes, rowBytes);
        if (TIFFWriteScanline(out, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            *error = "error writing file " + fileName;
            return false;
        }
    }
    if (!TIFFFlush(out)) {
        *error = "error writing file " + fileName;
        return false;
    }
    return true;
}
