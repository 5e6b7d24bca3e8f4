/*
 * Turns one array into a single-image, uncompressed grayscale TIFF file. writeTiffFile first
 * rejects what it cannot store, then opens the file, sets the image tags, adds the private tags
 * and writes the pixels row by row. The helpers in the unnamed namespace map the data type to a
 * sample layout, teach libtiff the private tags and render attributes as text. The layout tags
 * have to be set before the first row is written, because libtiff fixes the image layout at that
 * point.
 */
#include "NDTiffWriter.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

#include <memory>
#include <vector>

namespace {

// Deleter for unique_ptr, so that every return after a successful open closes the file; it is not
// run for a null handle.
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

/* Private tags of areaDetector TIFF files: the array's time stamps and unique id, then its
   attributes as "name:value" text, one tag each. */
const ttag_t timeStampTag = 65000;
const ttag_t uniqueIdTag = 65001;
const ttag_t epicsTSSecTag = 65002;
const ttag_t epicsTSNsecTag = 65003;
const ttag_t firstAttributeTag = 65010;
const ttag_t lastAttributeTag = 65535;
const size_t attributeTextSize = 256;

void registerPrivateTags(TIFF* out) {
    // libtiff keeps the pointer to a field name and not the text, so the names are static and
    // outlive this call.
    static char timeStampName[] = "NDTimeStamp";
    static char uniqueIdName[] = "NDUniqueId";
    static char secName[] = "EPICSTSSec";
    static char nsecName[] = "EPICSTSNsec";
    static char attributeName[] = "NDAttribute";
    std::vector<TIFFFieldInfo> fields = {
        {timeStampTag, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, timeStampName},
        {uniqueIdTag, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, uniqueIdName},
        {epicsTSSecTag, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, secName},
        {epicsTSNsecTag, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, nsecName},
    };
    // 65010 to 65535 gives 526 attribute tags, all with the same field name. libtiff refuses
    // TIFFSetField on a tag it has not been told about.
    for (ttag_t tag = firstAttributeTag; tag <= lastAttributeTag; ++tag) {
        fields.push_back({tag, 1, 1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, attributeName});
    }
    TIFFMergeFieldInfo(out, fields.data(), static_cast<uint32_t>(fields.size()));
}

/* "name:value", numbers as integers or with six decimals; false for an attribute without a
   value. */
bool attributeText(NDAttribute* attribute, char* text, size_t size) {
    const char* name = attribute->getName();
    switch (attribute->getDataType()) {
        case NDAttrInt8:
        case NDAttrInt16:
        case NDAttrInt32:
        case NDAttrInt64: {
            epicsInt64 value = 0;
            attribute->getValue(NDAttrInt64, &value);
            // snprintf cuts the text to fit and still ends it with a null, so a 256-byte buffer
            // holds at most 255 characters.
            snprintf(text, size, "%s:%lld", name, static_cast<long long>(value));
            return true;
        }
        case NDAttrUInt8:
        case NDAttrUInt16:
        case NDAttrUInt32:
        case NDAttrUInt64: {
            epicsUInt64 value = 0;
            attribute->getValue(NDAttrUInt64, &value);
            snprintf(text, size, "%s:%llu", name, static_cast<unsigned long long>(value));
            return true;
        }
        case NDAttrFloat32:
        case NDAttrFloat64: {
            epicsFloat64 value = 0;
            attribute->getValue(NDAttrFloat64, &value);
            snprintf(text, size, "%s:%f", name, value);
            return true;
        }
        case NDAttrString: {
            std::string value;
            attribute->getValue(value);
            snprintf(text, size, "%s:%s", name, value.c_str());
            return true;
        }
        default:
            return false;
    }
}

void writePrivateTags(TIFF* out, const NDArray& array) {
    registerPrivateTags(out);
    TIFFSetField(out, timeStampTag, array.timeStamp);
    // The casts matter because TIFFSetField is variadic: nothing else converts the argument to the
    // 32 bits that TIFF_LONG expects. A negative id wraps, -1 being stored as 4294967295.
    TIFFSetField(out, uniqueIdTag, static_cast<uint32_t>(array.uniqueId));
    TIFFSetField(out, epicsTSSecTag, static_cast<uint32_t>(array.epicsTS.secPastEpoch));
    TIFFSetField(out, epicsTSNsecTag, static_cast<uint32_t>(array.epicsTS.nsec));
    ttag_t tag = firstAttributeTag;
    NDAttribute* attribute = array.pAttributeList->next(nullptr);
    for (; attribute != nullptr && tag <= lastAttributeTag;
         attribute = array.pAttributeList->next(attribute)) {
        char text[attributeTextSize];
        if (attributeText(attribute, text, sizeof text)) {
            // The tag number advances only for an attribute that gave text, so skipped ones leave
            // no gap: if the second of three has no value, the others get 65010 and 65011.
            // Attributes past 65535 are dropped.
            TIFFSetField(out, tag++, text);
        }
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
    // 1024 pixels of 16 bits give 2048 bytes a row; with 512 rows dataSize must be at least
    // 1048576.
    const size_t rowBytes = width * (layout.bitsPerSample / 8);
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX || !array.pData ||
        array.dataSize < rowBytes * height) {
        *error = "array has no data of its size";
        return false;
    }

    // Mode "w" truncates an existing file, so the array is checked beforehand: a rejected array
    // leaves the old file as it was.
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
    // libtiff works out its default rows per strip from the row size, so width, sample size and
    // samples per pixel must be set already.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    writePrivateTags(out, array);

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
    // Flushed explicitly because TIFFClose returns nothing, so an error in the last buffered data
    // could not be reported from the deleter.
    if (!TIFFFlush(out)) {
        *error = "error writing file " + fileName;
        return false;
    }
    return true;
}
