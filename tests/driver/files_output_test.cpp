/* Frame files (img_<n>.raw, img_<n>.tif) and the raw-file helpers, in a scratch directory. */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "driverFixture.h"
#include "tvxTools.h"

namespace {

using drivertest::DriverTest;
using drivertest::TestDriver;
namespace fs = std::filesystem;

// Row by row with x running fastest, so pixel (x, y) lands at index y * width + x. The raw file
// and the TIFF scanlines are compared in this order.
std::vector<WORD> frame(uint32_t width, uint32_t height, uint32_t picture) {
    std::vector<WORD> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels.push_back(tvxsim::pixelValue(x, y, picture));
        }
    }
    return pixels;
}

// Takes the whole file as bytes and copies them into WORDs. An odd last byte is cut off by the
// division, and a file that cannot be opened gives an empty vector, so it shows up as a failed
// comparison.
std::vector<WORD> readRaw(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    // The parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<WORD> pixels(bytes.size() / sizeof(WORD));
    memcpy(pixels.data(), bytes.data(), pixels.size() * sizeof(WORD));
    return pixels;
}

struct TiffImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samplesPerPixel = 0;
    std::vector<WORD> pixels;
};

// Problems come back as values that fail the caller's comparisons: the zeros of TiffImage when the
// file does not open, empty pixels when the layout is not the expected one.
TiffImage readTiff(const std::string& name) {
    TiffImage image;
    TIFF* tiff = TIFFOpen(name.c_str(), "r");
    if (tiff == NULL) {
        // ADD_FAILURE and not an ASSERT_ macro, which can be used only in functions returning
        // void.
        ADD_FAILURE() << "cannot open " << name;
        return image;
    }
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &image.bitsPerSample);
    // A TIFF may leave this tag out; the Defaulted call then gives the standard's default of 1.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &image.samplesPerPixel);
    // Rows are read only when a scanline is exactly width 16-bit samples, for example 128 bytes at
    // width 64. Any other layout could make TIFFReadScanline write past its row in the vector.
    if (image.bitsPerSample == 16 && TIFFScanlineSize(tiff) == image.width * 2) {
        image.pixels.resize(static_cast<size_t>(image.width) * image.height);
        for (uint32_t row = 0; row < image.height; ++row) {
            TIFFReadScanline(tiff, &image.pixels[static_cast<size_t>(row) * image.width], row);
        }
    }
    TIFFClose(tiff);
    return image;
}

// A set, because directory order is unspecified. Comparing it whole also catches files that should
// not have been written.
std::set<std::string> filesHere() {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

/* Runs each test in a scratch working directory of its own. */
class FilesTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        _previous = fs::current_path();
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tvxFilesXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        _scratch = pattern;
        fs::current_path(_scratch);
    }

    void TearDown() override {
        // Leave the scratch directory before it is removed, so that the process does not go on in
        // a directory that is gone.
        fs::current_path(_previous);
        // With an error_code, remove_all reports a failure here instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(_scratch, ignored);
        DriverTest::TearDown();
    }

    /* A driver armed for frames of width x height. */
    TestDriver& armed(uint32_t width, uint32_t height) {
        TestDriver& d = start();
        d._actualWidth = width;
        d._actualHeight = height;
        // The id goes into the file names: 0 gives img_0.raw and img_0.tif. A test may set another
        // one afterwards.
        d._lastUniqueId = 0;
        return d;
    }

  private:
    fs::path _previous;
    fs::path _scratch;
};

TEST_F(FilesTest, FrameIsWrittenAsRawAndTiff) {
    TestDriver& d = armed(64, 48);
    std::vector<WORD> pixels = frame(64, 48, 1);
    EXPECT_EQ(0, d.saveToTIFF(pixels.data(), pixels.size() * sizeof(WORD)));

    EXPECT_EQ((std::set<std::string>{"img_0.raw", "img_0.tif"}), filesHere());
    // 6144 bytes, the pixels alone: the raw file has no header.
    EXPECT_EQ(64u * 48u * 2u, fs::file_size("img_0.raw"));
    EXPECT_EQ(pixels, readRaw("img_0.raw"));
    const TiffImage tiff = readTiff("img_0.tif");
    EXPECT_EQ(64u, tiff.width);
    EXPECT_EQ(48u, tiff.height);
    EXPECT_EQ(16, tiff.bitsPerSample);
    EXPECT_EQ(1, tiff.samplesPerPixel);
    EXPECT_EQ(pixels, tiff.pixels);

    /* Without a new frame the same two files are written again. */
    pixels = frame(64, 48, 2);
    EXPECT_EQ(0, d.saveToTIFF(pixels.data(), pixels.size() * sizeof(WORD)));
    EXPECT_EQ((std::set<std::string>{"img_0.raw", "img_0.tif"}), filesHere());
    EXPECT_EQ(pixels, readRaw("img_0.raw"));
    EXPECT_EQ(pixels, readTiff("img_0.tif").pixels);
}

TEST_F(FilesTest, FrameFilesNeverReadPastTheBuffer) {
    TestDriver& d = armed(64, 48);
    d._lastUniqueId = 12;
    const std::vector<WORD> pixels = frame(64, 48, 3);
    /* Ten and a half rows: only whole rows are written. */
    std::vector<WORD> shortBuffer(pixels.begin(), pixels.begin() + 64 * 10 + 32);
    const std::vector<WORD> tenRows(pixels.begin(), pixels.begin() + 64 * 10);
    EXPECT_EQ(0, d.saveToTIFF(shortBuffer.data(), shortBuffer.size() * sizeof(WORD)));
    EXPECT_EQ((std::set<std::string>{"img_12.raw", "img_12.tif"}), filesHere());
    EXPECT_EQ(tenRows, readRaw("img_12.raw"));
    const TiffImage tiff = readTiff("img_12.tif");
    EXPECT_EQ(64u, tiff.width);
    // The TIFF's height is the number of rows written, not the 48 the driver is armed for.
    EXPECT_EQ(10u, tiff.height);
    EXPECT_EQ(tenRows, tiff.pixels);

    /* A larger buffer: the frame is written, not the buffer. */
    std::vector<WORD> largeBuffer = pixels;
    // The 0xFFFF filler would show up in the raw file if the length were taken from the buffer.
    largeBuffer.resize(pixels.size() * 2, 0xFFFF);
    EXPECT_EQ(0, d.saveToTIFF(largeBuffer.data(), largeBuffer.size() * sizeof(WORD)));
    EXPECT_EQ(pixels, readRaw("img_12.raw"));
    EXPECT_EQ(48u, readTiff("img_12.tif").height);
}

TEST_F(FilesTest, RawFileRoundTrip) {
    std::vector<uint32_t> block(1000);
    for (size_t i = 0; i < block.size(); ++i) {
        // An odd factor, cut to 32 bits, gives each of the 1000 indices a different value, so
        // misplaced elements are noticed.
        block[i] = static_cast<uint32_t>(i * 2654435761u);
    }
    ASSERT_EQ(0, saveRawToFile("block.raw", block.data(), sizeof(uint32_t), block.size()));
    void* data = NULL;
    size_t size = 0;
    ASSERT_EQ(0, loadRawToFile("block.raw", &data, &size));
    ASSERT_EQ(block.size() * sizeof(uint32_t), size);
    EXPECT_EQ(0, memcmp(block.data(), data, size));
    // The loaded block belongs to the caller and is released with free().
    free(data);

    /* An empty block makes an empty file, read back as a block of length 0. */
    ASSERT_EQ(0, saveRawToFile("empty.raw", block.data(), sizeof(uint32_t), 0));
    data = NULL;
    // Not 0, so that the 0 checked below must have been written by the call.
    size = 1;
    EXPECT_EQ(0, loadRawToFile("empty.raw", &data, &size));
    EXPECT_EQ(0u, size);
    EXPECT_NE(nullptr, data);
    free(data);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(FilesTest, FileWithoutLengthIsAnErrorAndLeavesTheBlockAlone) {
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    // The pipe has bytes to read but no length to ask for, which sets it apart from the missing
    // file and the directory.
    ASSERT_EQ(3, ::write(pipeEnds[1], "abc", 3));
    const std::string pipeName = "/proc/self/fd/" + std::to_string(pipeEnds[0]);

    for (const std::string& name : {std::string("missing.raw"), std::string("."), pipeName}) {
        SCOPED_TRACE(name);
        clearCaptures();
        // The address stands for a block the caller already has: it must still be in data after
        // the failure, while size goes from 7 to 0.
        int untouched = 0;
        void* data = &untouched;
        size_t size = 7;
        EXPECT_EQ(-1, loadRawToFile(name.c_str(), &data, &size));
        EXPECT_EQ(&untouched, data);
        EXPECT_EQ(0u, size);
        const std::vector<drivertest::LogLine> lines = logLines();
        // An ASSERT, since lines[0] is read next.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(errlogMajor, lines[0].severity);
        EXPECT_EQ(0u, lines[0].text.find("MODULE [ERR] "));
        EXPECT_NE(std::string::npos, lines[0].text.find("File error"));
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST_F(FilesTest, RawFileThatCannotBeWrittenFully) {
    const WORD pixels[4] = {1, 2, 3, 4};
    EXPECT_EQ(-1, saveRawToFile("no/such/dir/x.raw", pixels, sizeof(WORD), 4));
    EXPECT_TRUE(hasLog("MODULE [ERR]"));
    EXPECT_TRUE(hasLog("error opening file: no/such/dir/x.raw"));

    /* A device that takes no bytes: the write comes up short. */
    EXPECT_EQ(-1, saveRawToFile("/dev/full", pixels, sizeof(WORD), 4));
    EXPECT_TRUE(hasLog("error writing file: /dev/full"));

    /* Sizes whose byte count wraps are refused before the file is made. */
    for (const size_t count : {SIZE_MAX / 2 + 2, SIZE_MAX}) {
        SCOPED_TRACE(count);
        clearCaptures();
        EXPECT_EQ(-1, saveRawToFile("wrapped.raw", pixels, sizeof(WORD), count));
        EXPECT_EQ(1, countLog("error writing file: wrapped.raw"));
        EXPECT_NE(0, access("wrapped.raw", F_OK));
    }
}

}  // namespace
