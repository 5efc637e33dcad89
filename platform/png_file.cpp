/*
 * Writes pixels through libpng row by row, either straight from the caller's buffer or through a
 * row buffer that drops alpha. The file handle closes itself on every return, while the libpng
 * structures are freed by hand on each path.
 */
#include "png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba, bool keepAlpha) {
    // The product is formed in size_t, since 30000 x 30000 x 4 would overflow an int.
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<std::uint8_t> row(std::size_t(width) * (keepAlpha ? 4 : 3));
    // libpng reports errors by jumping back here. The row buffer is built before this point, so
    // the return still destroys it normally.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 keepAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = rgba.data() + std::size_t(y) * width * 4;
        if (keepAlpha) {
            png_write_row(png, source);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // Pixel 2 moves from bytes 8 to 10 of the source to bytes 6 to 8 of the row.
            row[3 * std::size_t(x)] = source[4 * std::size_t(x)];
            row[3 * std::size_t(x) + 1] = source[4 * std::size_t(x) + 1];
            row[3 * std::size_t(x) + 2] = source[4 * std::size_t(x) + 2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail only now, on a full disk for instance, and the result of the
    // automatic fclose is not seen.
    return std::fflush(file.get()) == 0;
}
