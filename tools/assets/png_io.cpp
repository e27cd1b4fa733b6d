/*
 * Turns pixel buffers into PNG bytes in memory and reads indexed PNG files back, with libpng doing
 * the format work. Encoding goes through EncodeRows, which lays row pointers over the caller's
 * pixels and hands them to Encode; WriteEncoded then saves the finished bytes. Reading loads the
 * whole file first and lets Decode fill an image from it. Encode and Decode are the two functions
 * that libpng errors jump back into, so the vectors they use belong to their callers, which turn a
 * false result into a ToolError.
 */
#include "tools/assets/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <functional>

#include "tools/assets/files.h"

namespace assettool {

namespace {

// libpng reports errors by longjmp; these handlers keep the message, and the functions that
// call setjmp hold no objects with destructors.
struct PngErrorState {
  // Text beyond 255 characters is cut off by snprintf, which still ends it with a null.
  char message[256];
  // Must be set by setjmp before any libpng call that can reach OnError.
  std::jmp_buf jump;
};

// libpng requires that an error handler does not return, hence the longjmp. The text is copied
// first because the caller's frame is gone after the jump.
void OnError(png_structp png, png_const_charp msg) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", msg);
  std::longjmp(state->jump, 1);
}
// Warnings are dropped, so a file with a flaw that libpng merely warns about still loads and
// prints nothing.
void OnWarning(png_structp, png_const_charp) {}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size, pos;
};
// Keeps pos <= size, so the subtraction cannot wrap. With size 100 and pos 90, a request for 11
// bytes is an error and one for 10 ends exactly at the end.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "file ends early");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// A vector has nothing to flush, but the function is still needed: given a null one, libpng falls
// back to its default, which treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

// An indexed image when `palette` is given, else 8-bit RGB.
bool Encode(int width, int height, const std::vector<Rgb8>* palette, std::vector<std::uint8_t>* out,
            std::vector<png_bytep>* rows, PngErrorState* state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
  if (png == nullptr) {
    std::snprintf(state->message, sizeof state->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (setjmp(state->jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Tested only after setjmp, because png_error jumps to state->jump.
  if (info == nullptr) png_error(png, "out of memory");
  png_set_write_fn(png, out, WriteToVector, FlushNothing);
  // The depth is 8 even for a small palette, so an indexed row is one byte a pixel, as EncodePng's
  // row length assumes.
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_color plte[256];
    const int n = static_cast<int>(palette->size());
    for (int i = 0; i < n; ++i) {
      plte[i].red = (*palette)[static_cast<std::size_t>(i)].r;
      plte[i].green = (*palette)[static_cast<std::size_t>(i)].g;
      plte[i].blue = (*palette)[static_cast<std::size_t>(i)].b;
    }
    // Has to precede png_write_info, which writes the palette chunk.
    png_set_PLTE(png, info, plte, n);
  }
  png_write_info(png, info);
  png_write_image(png, rows->data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct DecodeResult {
  png_uint_32 width, height;
  int colour_type, bit_depth;
  bool indexed;
};

// True means the header was understood, not that there is an image: for a non-indexed file just
// result is filled. Callers must look at result->indexed before using image.
bool Decode(MemoryReader* reader, IndexedPng* image, std::vector<png_bytep>* rows, DecodeResult* result,
            PngErrorState* state) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
  if (png == nullptr) {
    std::snprintf(state->message, sizeof state->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (setjmp(state->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (info == nullptr) png_error(png, "out of memory");
  png_set_read_fn(png, reader, ReadFromMemory);
  // Turns off libpng's check of pixels against the palette size, so a pixel may hold an index that
  // image->palette lacks.
  png_set_check_for_invalid_index(png, 0);
  png_read_info(png, info);
  result->width = png_get_image_width(png, info);
  result->height = png_get_image_height(png, info);
  result->colour_type = png_get_color_type(png, info);
  result->bit_depth = png_get_bit_depth(png, info);
  result->indexed = result->colour_type == PNG_COLOR_TYPE_PALETTE;
  if (!result->indexed) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // Bounds the allocation below to 16 MiB and keeps y * width within 32 bits. RGB files have
  // already returned, so an oversized one is reported by its colour type.
  if (result->width > 4096 || result->height > 4096) png_error(png, "image larger than 4096 x 4096");
  png_colorp plte = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &plte, &count);
  image->palette.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    image->palette[static_cast<std::size_t>(i)] = {plte[i].red, plte[i].green, plte[i].blue};
  // Spreads 1, 2 and 4-bit pixels to one byte each without scaling the index. A 4-bit row 10
  // pixels wide grows from 5 bytes to 10, matching the row pointers' step of width.
  if (result->bit_depth < 8) png_set_packing(png);
  // Lets png_read_image merge the passes of an interlaced file; like the packing, it must be
  // requested before png_read_update_info.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image->width = static_cast<int>(result->width);
  image->height = static_cast<int>(result->height);
  image->pixels.assign(static_cast<std::size_t>(result->width) * result->height, 0);
  rows->resize(result->height);
  for (png_uint_32 y = 0; y < result->height; ++y) (*rows)[y] = image->pixels.data() + y * result->width;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

const char* ColourTypeName(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: return "greyscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
    default: return "unknown";
  }
}

// pixels must hold height * rowBytes bytes, since the rows point straight into it. The const_cast
// is there because libpng's row type is not const. A 48-pixel row is 48 bytes indexed and 144 as
// RGB.
std::vector<std::uint8_t> EncodeRows(int width, int height, const std::vector<Rgb8>* palette, const std::uint8_t* pixels,
                                     std::size_t rowBytes) {
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * rowBytes);
  PngErrorState state{};
  if (!Encode(width, height, palette, &out, &rows, &state))
    throw ToolError(std::string("PNG encoding failed: ") + state.message);
  return out;
}

// Encoding finishes before the file is touched, so a failed encode leaves path as it was. Only
// encoding errors get the path put in front here.
void WriteEncoded(const std::string& path, const std::function<std::vector<std::uint8_t>()>& encode) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = encode();
  } catch (const ToolError& e) {
    throw ToolError(path + ": " + e.what());
  }
  WriteFileAtomic(path, bytes);
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const IndexedPng& image) {
  return EncodeRows(image.width, image.height, &image.palette, image.pixels.data(),
                    static_cast<std::size_t>(image.width));
}

std::vector<std::uint8_t> EncodeRgbPng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  return EncodeRows(width, height, nullptr, rgb.data(), static_cast<std::size_t>(width) * 3);
}

void WritePng(const std::string& path, const IndexedPng& image) {
  WriteEncoded(path, [&] { return EncodePng(image); });
}

void WriteRgbPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  WriteEncoded(path, [&] { return EncodeRgbPng(width, height, rgb); });
}

IndexedPng ReadPng(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  // The length test comes first because png_sig_cmp reads 8 bytes. The reader still starts at 0,
  // as libpng reads the signature again itself.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw ToolError(path + ": not a PNG file");
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  IndexedPng image;
  std::vector<png_bytep> rows;
  DecodeResult result{};
  PngErrorState state{};
  if (!Decode(&reader, &image, &rows, &result, &state)) throw ToolError(path + ": broken PNG: " + state.message);
  if (!result.indexed)
    throw ToolError(path + ": not an indexed PNG (colour type " + ColourTypeName(result.colour_type) +
                    "); save it with a 256-colour palette");
  return image;
}

}  // namespace assettool
