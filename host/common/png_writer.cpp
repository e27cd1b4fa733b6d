/*
 * Turns RGB rows into PNG bytes in memory through libpng, writes such bytes to disk, and reads PNG
 * files back as 8-bit RGB. The PNG writers encode the whole image before the file is opened, so an
 * encoding failure leaves an existing file untouched. libpng's errors travel by longjmp from
 * OnPngError to the setjmp in EncodeRows or DecodeImage, which then return false with the message
 * in an ErrorSink.
 */
#include "host/common/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>

namespace host {
namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// libpng reports errors by longjmp; the message is kept here for the caller.
struct ErrorSink {
  char message[256] = {};
};

// libpng requires that an error handler does not return, hence the jump. A message longer than 255
// characters is cut.
void OnPngError(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", msg);
  png_longjmp(png, 1);
}

// Warnings are dropped, so they neither reach stderr nor fail the image.
void OnPngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Must be passed even though a vector needs no flushing: given a null flush function, libpng may
// fall back to its own, which treats the io pointer as a FILE.
void NoFlush(png_structp) {}

// Only trivially destructible locals live between setjmp and longjmp.
bool EncodeRows(std::vector<std::uint8_t>* out, const std::uint8_t* const* rows, int width, int height,
                std::uint32_t ppuX, std::uint32_t ppuY, ErrorSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
  if (!png) {
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  // Has to come before the calls below, since an error in one of them lands here and needs a valid
  // jump target.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // With the unit unknown only the ratio of the two numbers has a meaning, not a physical size.
  png_set_pHYs(png, info, ppuX, ppuY, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct DecodeResult {
  png_uint_32 width = 0, height = 0, ppuX = 0, ppuY = 0;
};

// First pass: header and transformations; the caller sizes the buffer, then DecodeRows fills it.
bool DecodeImage(std::FILE* file, std::vector<std::uint8_t>* pixels, DecodeResult* result,
                 ErrorSink* sink) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  png_bytepp rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  // Larger images fail while the header is read, before the pixel buffer is sized, which keeps
  // that buffer to at most 16384 * 16384 * 3 = 805,306,368 bytes.
  png_set_user_limits(png, 16384, 16384);
  png_read_info(png, info);
  // These four bring palette, grey, 16-bit and transparent images to three bytes a pixel. Alpha is
  // discarded, not blended, so a half-transparent pixel keeps its stored colour.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Applies the transformations to info; the row size read below would otherwise still describe
  // the file's own format.
  png_read_update_info(png, info);
  result->width = png_get_image_width(png, info);
  result->height = png_get_image_height(png, info);
  int unit = 0;
  // The unit is read but not passed on, so a file that counts per metre yields its per-metre
  // numbers.
  if (!png_get_pHYs(png, info, &result->ppuX, &result->ppuY, &unit)) result->ppuX = result->ppuY = 0;
  // The row pointers below are spaced exactly width * 3 bytes apart, so a longer row would run
  // into the next one and, at the end, past the buffer.
  if (png_get_rowbytes(png, info) != result->width * 3) {
    std::snprintf(sink->message, sizeof sink->message, "unsupported pixel layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  pixels->resize(static_cast<std::size_t>(result->width) * result->height * 3);
  rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * result->height));
  if (!rows) {
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (png_uint_32 y = 0; y < result->height; ++y)
    rows[y] = pixels->data() + static_cast<std::size_t>(y) * result->width * 3;
  png_read_image(png, rows);
  // Reads on to the end of the PNG, so an error after the last row still fails the image.
  png_read_end(png, nullptr);
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool EncodePng(const std::uint8_t* rgb, int width, int height, int aspectNum, int aspectDen,
               std::vector<std::uint8_t>* out, std::string* error) {
  // AppendBytes only adds to the vector, so old contents would end up in front of the PNG
  // signature.
  out->clear();
  if (width <= 0 || height <= 0 || !rgb) {
    SetError(error, "empty image");
    return false;
  }
  if (aspectNum <= 0 || aspectDen <= 0) {
    SetError(error, "invalid pixel aspect " + std::to_string(aspectNum) + ":" + std::to_string(aspectDen));
    return false;
  }
  // Reduces the ratio and swaps its sides: an aspect of 10:12 has g = 2 and gives 6 pixels per
  // unit across and 5 down.
  const int g = std::gcd(aspectNum, aspectDen);
  const auto ppuX = static_cast<std::uint32_t>(aspectDen / g);
  const auto ppuY = static_cast<std::uint32_t>(aspectNum / g);

  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[y] = rgb + static_cast<std::size_t>(y) * width * 3;
  ErrorSink sink;
  if (!EncodeRows(out, rows.data(), width, height, ppuX, ppuY, &sink)) {
    SetError(error, sink.message);
    return false;
  }
  return true;
}

// The frame's pixels fill its raster.
bool FrameFits(const pc::Frame& frame, std::string* error) {
  const std::size_t expected = static_cast<std::size_t>(frame.width > 0 ? frame.width : 0) *
                               static_cast<std::size_t>(frame.height > 0 ? frame.height : 0) * 3;
  // The size test alone would pass a 0x0 frame without pixels, since both sides are 0.
  if (frame.width > 0 && frame.height > 0 && frame.rgb.size() == expected) return true;
  SetError(error, "frame " + std::to_string(frame.number) + " has " +
                      std::to_string(frame.rgb.size()) + " bytes for a " +
                      std::to_string(frame.width) + "x" + std::to_string(frame.height) + " raster");
  return false;
}

bool EncodePng(const pc::Frame& frame, std::vector<std::uint8_t>* out, std::string* error) {
  if (!FrameFits(frame, error)) return false;
  return EncodePng(frame.rgb.data(), frame.width, frame.height, frame.aspectNum, frame.aspectDen, out,
                   error);
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    SetError(error, "cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered data may meet a full disk only when flushed. errno is saved right after, before
  // fclose and the file system calls can change it.
  const bool flushed = written && std::fflush(file) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && flushed && closed) return true;
  // Remove what was written, but never a device or anything that is not a plain file.
  std::error_code ec;
  // The overloads taking ec report failure without throwing, so the caller still gets the write
  // error below.
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  SetError(error, "cannot write " + path + ": " + std::strerror(writeErrno));
  return false;
}

bool WriteRgbPng(const std::string& path, const std::uint8_t* rgb, int width, int height,
                 int aspectNum, int aspectDen, std::string* error) {
  std::vector<std::uint8_t> bytes;
  // A local string gives a reason to extend with the path even when the caller passed no error
  // pointer.
  std::string why;
  if (!EncodePng(rgb, width, height, aspectNum, aspectDen, &bytes, &why)) {
    SetError(error, why + " for " + path);
    return false;
  }
  return WriteFileBytes(path, bytes, error);
}

bool WritePng(const std::string& path, const pc::Frame& frame, std::string* error) {
  // WriteRgbPng gets a bare pointer and cannot check the length, so the buffer must be matched to
  // the raster here.
  if (!FrameFits(frame, error)) return false;
  return WriteRgbPng(path, frame.rgb.data(), frame.width, frame.height, frame.aspectNum,
                     frame.aspectDen, error);
}

bool ReadPng(const std::string& path, PngImage* out, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  ErrorSink sink;
  DecodeResult result;
  std::vector<std::uint8_t> pixels;
  const bool ok = DecodeImage(file, &pixels, &result, &sink);
  std::fclose(file);
  if (!ok) {
    SetError(error, "cannot read " + path + ": " + (sink.message[0] ? sink.message : "not a PNG"));
    return false;
  }
  // The caller's image is changed only from here on; a failed read leaves it as it was.
  out->width = static_cast<int>(result.width);
  out->height = static_cast<int>(result.height);
  out->rgb = std::move(pixels);
  out->pixelsPerUnitX = result.ppuX;
  out->pixelsPerUnitY = result.ppuY;
  return true;
}

}  // namespace host
