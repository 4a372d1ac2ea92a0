// Images on the test's own buffers, with a margin around the picture area that
// is filled with a marker colour, so that reads from and writes to the margin
// show up in the results.
#ifndef TESTS_FXLIB_TEST_IMAGE_H
#define TESTS_FXLIB_TEST_IMAGE_H

#include <cstdint>
#include <vector>

#include "cg/host.h"

// Lays an image record over a vector the test owns, so a function can draw through op() while the
// test inspects the same words. The vector starts out wholly in the marker colour; fillArea() and
// setArea() write the picture through at(), and area() and marginIntact() read the outcome. Pixels
// hold y in the top byte, then u, v and a, so px(16, 128, 128, 255) is 0x108080ff.
constexpr uint32_t px(uint32_t y, uint32_t u, uint32_t v, uint32_t a) {
    return (y << 24) | (u << 16) | (v << 8) | a;
}

constexpr uint32_t kMarginColour = px(81, 240, 16, 255);

class TestImage {
public:
    TestImage(int areaWidth, int areaHeight, int margin = 1)
        : margin_(margin),
          buf_(static_cast<size_t>((areaWidth + 2 * margin) * (areaHeight + 2 * margin)),
               kMarginColour) {
        // The record borrows the vector's storage, so buf_ must not be resized after this.
        img_.pixels = buf_.data();
        img_.width = static_cast<int16_t>(areaWidth + 2 * margin);
        img_.height = static_cast<int16_t>(areaHeight + 2 * margin);
        img_.areaX = static_cast<int16_t>(margin);
        img_.areaY = static_cast<int16_t>(margin);
        img_.areaWidth = static_cast<int16_t>(areaWidth);
        img_.areaHeight = static_cast<int16_t>(areaHeight);
    }
    // A copied img_ would still point into the first object's buf_.
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    OpImage* op() { return &img_; }
    int width() const { return img_.areaWidth; }
    int height() const { return img_.areaHeight; }

    // Coordinates are relative to the area, so -1 reaches into the margin. A 3x2 area with margin
    // 1 has rows of 5 words, which puts at(0, 0) at word 1 * 5 + 0 + 1 = 6.
    uint32_t& at(int x, int y) {
        return buf_[static_cast<size_t>((y + margin_) * img_.width + x + margin_)];
    }
    void fillArea(uint32_t p) {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) at(x, y) = p;
    }
    // Row by row, area only.
    void setArea(const std::vector<uint32_t>& pixels) {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) at(x, y) = pixels[static_cast<size_t>(y * width() + x)];
    }
    std::vector<uint32_t> area() {
        std::vector<uint32_t> out;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) out.push_back(at(x, y));
        return out;
    }
    const std::vector<uint32_t>& buffer() const { return buf_; }
    bool marginIntact() const {
        for (int y = 0; y < img_.height; ++y)
            for (int x = 0; x < img_.width; ++x) {
                // Here x and y count from the corner of the whole buffer, unlike in at().
                const bool inArea = x >= margin_ && x < margin_ + img_.areaWidth && y >= margin_ &&
                                    y < margin_ + img_.areaHeight;
                if (!inArea && buf_[static_cast<size_t>(y * img_.width + x)] != kMarginColour)
                    return false;
            }
        return true;
    }

private:
    int margin_;
    std::vector<uint32_t> buf_;
    OpImage img_{};
};

#endif  // TESTS_FXLIB_TEST_IMAGE_H
