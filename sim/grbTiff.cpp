/*
 * Writes a 16-bit grayscale image to a TIFF file through libtiff. The entry point logs the call
 * and checks for an injected fault, then validates its arguments, and only then passes the pixels
 * to writeTiff, which sets the tags and writes strip by strip. Any libtiff failure comes back as a
 * single error code.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "grb_runtime.h"
#include "simState.h"

namespace {

// Lets unique_ptr close the file on every return path, including the early ones after a failed tag
// or strip.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

constexpr size_t stripBytesTarget = 64 * 1024;

/* Uncompressed 16-bit grayscale, rows in strips of about 64 KiB. */
bool writeTiff(const char* filename, const uint16_t* pixels, uint32_t width, uint32_t height) {
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(filename, "w"));
    if (!tiff) {
        return false;
    }
    // The caller has checked that width is at least 1, so the division below cannot be by zero.
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint16_t);
    // A width of 1000 gives 2000 bytes a row and 65536 / 2000 = 32 rows a strip. Rows wider than
    // the target would give 0, so the result is raised to 1, and a small image is held to its own
    // height.
    const uint32_t rowsPerStrip = static_cast<uint32_t>(
        std::max<size_t>(1, std::min<size_t>(height, stripBytesTarget / rowBytes)));
    TIFF* t = tiff.get();
    if (TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) != 1 ||
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) != 1 ||
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) != 1 ||
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) != 1 ||
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != 1 ||
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) != 1 ||
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != 1 ||
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 1 ||
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) != 1) {
        return false;
    }
    /* libtiff may swap bytes in the buffer it is given, so each strip goes through a copy. */
    std::vector<uint16_t> strip(static_cast<size_t>(rowsPerStrip) * width);
    for (uint32_t row = 0, index = 0; row < height; row += rowsPerStrip, ++index) {
        // The last strip may be shorter: 100 rows in strips of 32 are written as 32, 32, 32 and 4.
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        const size_t bytes = rows * rowBytes;
        std::memcpy(strip.data(), pixels + static_cast<size_t>(row) * width, bytes);
        if (TIFFWriteEncodedStrip(t, index, strip.data(), static_cast<tmsize_t>(bytes)) < 0) {
            return false;
        }
    }
    // TIFFClose returns nothing, so flushing first is what lets a late write error reach the
    // caller.
    return TIFFFlush(t) == 1;
}

}  // namespace

extern "C" int Grb_IoWriteTiff(const char* filename, void* buffer, int width, int height, int bits,
                               int samples) {
    {
        // The inner block releases the registry mutex before the file is written, so slow disk
        // access does not hold up other simulated calls.
        tvxsim::Registry& r = tvxsim::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (DWORD fault = tvxsim::enterCall("Grb_IoWriteTiff", {width, height, bits, samples})) {
            return static_cast<int>(fault);
        }
    }
    if (filename == nullptr || buffer == nullptr || filename[0] == '\0') {
        return static_cast<int>(tvxsim::ErrInvalidArgument);
    }
    // Rejecting sizes below 1 also keeps the casts to unsigned from turning a negative value into
    // a huge one.
    if (width < 1 || height < 1 || bits != 16 || samples != 1) {
        return static_cast<int>(tvxsim::ErrOutOfRange);
    }
    if (!writeTiff(filename, static_cast<const uint16_t*>(buffer), static_cast<uint32_t>(width),
                   static_cast<uint32_t>(height))) {
        return static_cast<int>(tvxsim::ErrTiffWrite);
    }
    return 0;
}
