/*
 * Checks the simulated Grb_IoWriteTiff from both sides: an image it accepts is read back through
 * libtiff and compared sample by sample, and arguments it refuses must return specific error
 * codes. Both tests share a fixture that holds the simulator guard and the output path, and that
 * deletes the file after each test.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "grb_runtime.h"
#include "tvxSim.h"

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

class TiffTest : public ::testing::Test {
  protected:
    // Also runs after a failed ASSERT; the result is ignored because a test may leave no file
    // behind.
    void TearDown() override { std::remove(path.c_str()); }

    tvxsim::ResetGuard sim;
    // The process id keeps test processes running in parallel from overwriting each other's file.
    const std::string path =
        ::testing::TempDir() + "tvx_sim_tiff_test_" + std::to_string(::getpid()) + ".tif";
};

TEST_F(TiffTest, WritesA16BitGrayscaleImageThatLibtiffReadsBack) {
    /* Rows of 600 bytes: the image spans several strips, the last one short. */
    constexpr int width = 300;
    constexpr int height = 250;
    std::vector<uint16_t> image(width * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The sum outgrows 16 bits and the cast keeps the low part: x = 0, y = 16 gives 65584,
            // stored as 48. Both bytes of a sample thus get used.
            image[y * width + x] = static_cast<uint16_t>(x * 211 + y * 4099);
        }
    }
    const std::vector<uint16_t> original = image;
    ASSERT_EQ(0, Grb_IoWriteTiff(path.c_str(), image.data(), width, height, 16, 1));
    EXPECT_EQ(original, image) << "the caller's buffer was changed";

    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tiff);
    // TIFFGetField is variadic and writes through these pointers unchecked, so each width must
    // match its tag: 32 bits for the dimensions, 16 for the rest.
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(static_cast<uint32_t>(width), w);
    EXPECT_EQ(static_cast<uint32_t>(height), h);
    EXPECT_EQ(16, bits);
    EXPECT_EQ(1, samples);
    EXPECT_EQ(COMPRESSION_NONE, compression);
    EXPECT_EQ(PHOTOMETRIC_MINISBLACK, photometric);
    EXPECT_GT(TIFFNumberOfStrips(tiff.get()), 1u);

    std::vector<uint16_t> row(width);
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(1, TIFFReadScanline(tiff.get(), row.data(), y));
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(original[y * width + x], row[x]) << x << "," << y;
        }
    }
}

TEST_F(TiffTest, RefusesWhatItCannotWrite) {
    // Sixteen samples fit the 4 x 4 calls, so each call below has just one bad argument.
    std::vector<uint16_t> image(16);
    EXPECT_EQ(static_cast<int>(tvxsim::ErrInvalidArgument),
              Grb_IoWriteTiff(nullptr, image.data(), 4, 4, 16, 1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrInvalidArgument),
              Grb_IoWriteTiff(path.c_str(), nullptr, 4, 4, 16, 1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange),
              Grb_IoWriteTiff(path.c_str(), image.data(), 4, 4, 8, 1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrOutOfRange),
              Grb_IoWriteTiff(path.c_str(), image.data(), 0, 4, 16, 1));
    EXPECT_EQ(static_cast<int>(tvxsim::ErrTiffWrite),
              Grb_IoWriteTiff((::testing::TempDir() + "no/such/dir/x.tif").c_str(), image.data(), 4,
                              4, 16, 1));
    // Refused calls are counted too.
    EXPECT_EQ(5u, tvxsim::countCalls("Grb_IoWriteTiff"));
}

}  // namespace
