/*
 * Defines what a simulated picture contains: a fixed 12-bit pattern with the picture number
 * stamped into the first pixels of row 0. pixelValue computes any single pixel, while
 * renderPattern and stampPicture write the same values into a buffer, so the two routes must stay
 * in step. buildRing renders the pattern in advance, leaving only the stamp to write per picture.
 */
#include <algorithm>

#include "simState.h"

namespace tvxsim {

namespace {

// Lowest 12 bits first: picture 5000 gives 904 in column 0 and 1 in column 1.
uint16_t stampDigit(uint32_t column, uint32_t picture) {
    return static_cast<uint16_t>((picture >> (12 * column)) & 0xFFF);
}

uint16_t patternValue(uint32_t x, uint32_t y) {
    return static_cast<uint16_t>((13 * x + 31 * y + x * y) & 0xFFF);
}

}  // namespace

uint16_t pixelValue(uint32_t x, uint32_t y, uint32_t picture) {
    if (y == 0 && x < static_cast<uint32_t>(StampPixels)) {
        return stampDigit(x, picture);
    }
    return patternValue(x, y);
}

void renderPattern(uint16_t* pixels, uint32_t width, uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
        uint16_t* row = pixels + static_cast<size_t>(y) * width;
        // patternValue regrouped as 31y + x(13 + y), which needs one addition per pixel. Row 2
        // starts 62, 77, 92.
        const uint32_t step = 13 + y;
        uint32_t value = 31 * y;
        for (uint32_t x = 0; x < width; ++x) {
            row[x] = static_cast<uint16_t>(value & 0xFFF);
            value += step;
        }
    }
}

void stampPicture(uint16_t* pixels, uint32_t width, int32_t picture) {
    const uint32_t columns = std::min<uint32_t>(width, StampPixels);
    for (uint32_t x = 0; x < columns; ++x) {
        pixels[x] = stampDigit(x, static_cast<uint32_t>(picture));
    }
}

std::vector<std::shared_ptr<Slot>> buildRing(int width, int height, int count) {
    std::vector<std::shared_ptr<Slot>> ring;
    ring.reserve(static_cast<size_t>(count));
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (int i = 0; i < count; ++i) {
        auto slot = std::make_shared<Slot>();
        slot->width = static_cast<uint32_t>(width);
        slot->height = static_cast<uint32_t>(height);
        if (i == 0) {
            slot->pixels.resize(pixels);
            renderPattern(slot->pixels.data(), slot->width, slot->height);
        } else {
            // Copying the first buffer saves rendering the same pattern again.
            slot->pixels = ring.front()->pixels;
        }
        ring.push_back(std::move(slot));
    }
    return ring;
}

}  // namespace tvxsim
