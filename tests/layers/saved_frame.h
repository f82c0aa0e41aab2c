// Test support for the end-to-end drawing games: a frame the engine saved with screen_save,
// read back with libpng as RGBA bytes, top row first.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// Empty (with a test failure) when the file cannot be read or is not width x height.
inline std::vector<uint8_t> ReadSavedFrame(const std::filesystem::path& file, int width, int height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        ADD_FAILURE() << "no readable " << file;
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    if (image.width != static_cast<unsigned>(width) || image.height != static_cast<unsigned>(height)) {
        ADD_FAILURE() << file << " is " << image.width << " x " << image.height;
        return {};
    }
    return pixels;
}
