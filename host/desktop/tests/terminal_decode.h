// Reading back what the terminal was sent, as a terminal would: sixel images into pixels and
// colour registers, base64, PNG from memory, and kitty's chunked images.
#pragma once

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace host::testing {

struct SixelImage {
  int width = 0, height = 0;                 // from the raster attributes
  std::vector<int> registers;                // per pixel, -1 where no sixel set it
  std::vector<std::array<int, 3>> percent;  // each register's colour (0..100), -1 when never defined
  bool ok = false;
};

// A sixel DCS (ESC P ... q ... ESC \): the pixels as the registers that painted them.
inline SixelImage DecodeSixels(std::string_view dcs) {
  SixelImage img;
  const std::size_t q = dcs.find('q');
  if (dcs.substr(0, 2) != "\x1bP" || q == std::string_view::npos) return img;
  std::size_t i = q + 1;
  auto number = [&](int* v) {
    bool any = false;
    *v = 0;
    while (i < dcs.size() && dcs[i] >= '0' && dcs[i] <= '9') *v = *v * 10 + (dcs[i++] - '0'), any = true;
    return any;
  };
  int x = 0, band = 0, colour = 0;
  img.percent.assign(256, {-1, -1, -1});
  while (i < dcs.size()) {
    const char c = dcs[i];
    if (c == '\x1b') break;
    if (c == '"') {
      ++i;
      int pan, pad;
      number(&pan), ++i, number(&pad), ++i, number(&img.width), ++i, number(&img.height);
      img.registers.assign(static_cast<std::size_t>(img.width) * img.height, -1);
    } else if (c == '#') {
      ++i;
      number(&colour);
      if (i < dcs.size() && dcs[i] == ';') {
        int u, r, g, b;
        ++i, number(&u), ++i, number(&r), ++i, number(&g), ++i, number(&b);
        if (u == 2 && colour < 256) img.percent[static_cast<std::size_t>(colour)] = {r, g, b};
      }
    } else if (c == '$') {
      x = 0, ++i;
    } else if (c == '-') {
      x = 0, ++band, ++i;
    } else if (c == '!' || (c >= '?' && c <= '~')) {
      int repeat = 1;
      if (c == '!') {
        ++i;
        number(&repeat);
      }
      const int bits = dcs[i++] - '?';
      for (int k = 0; k < repeat; ++k, ++x)
        for (int r = 0; r < 6; ++r)
          if ((bits >> r) & 1) {
            const int y = band * 6 + r;
            if (x >= img.width || y >= img.height) return img;  // outside the raster: not ok
            img.registers[static_cast<std::size_t>(y) * img.width + x] = colour;  // the last paint shows
          }
    } else {
      ++i;
    }
  }
  img.ok = img.width > 0 && img.height > 0;
  return img;
}

inline std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  int bits = 0, acc = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

inline bool DecodePng(const std::vector<std::uint8_t>& bytes, RgbImage* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
  img.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(img.width);
  out->height = static_cast<int>(img.height);
  out->rgb.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

// The value of key k in a kitty command's control part ("a=T,f=100,..."), or -1.
inline int KittyKey(std::string_view control, std::string_view k) {
  std::size_t at = 0;
  while (at < control.size()) {
    const std::size_t end = std::min(control.find(',', at), control.size());
    const std::string_view kv = control.substr(at, end - at);
    if (kv.size() > k.size() && kv.substr(0, k.size()) == k && kv[k.size()] == '=')
      return std::atoi(std::string(kv.substr(k.size() + 1)).c_str());
    at = end + 1;
  }
  return -1;
}

// The last whole image among kitty commands (the text between ESC _ G and ESC \): its first
// command's control part and its payload, the chunks joined and decoded.
struct KittyImage {
  std::string control;
  std::vector<std::uint8_t> payload;
  std::size_t chunks = 0;
  bool chunksWhole = true;  // every chunk but the last is a multiple of 4 base64 bytes, at most 4096
};
inline bool LastKittyImage(const std::vector<std::string>& cmds, KittyImage* out) {
  std::size_t first = cmds.size();
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (cmds[i].rfind("a=T,", 0) != 0) continue;
    std::size_t j = i;
    while (j < cmds.size() && KittyKey(std::string_view(cmds[j]).substr(0, cmds[j].find(';')), "m") != 0) ++j;
    if (j < cmds.size()) first = i;
  }
  if (first == cmds.size()) return false;
  *out = KittyImage{};
  out->control = cmds[first].substr(0, cmds[first].find(';'));
  std::string data;
  for (std::size_t i = first; i < cmds.size(); ++i) {
    const std::size_t semi = cmds[i].find(';');
    const std::string chunk = semi == std::string::npos ? "" : cmds[i].substr(semi + 1);
    ++out->chunks;
    const bool last = KittyKey(std::string_view(cmds[i]).substr(0, semi), "m") == 0;
    if (chunk.size() > 4096 || (!last && chunk.size() % 4 != 0)) out->chunksWhole = false;
    data += chunk;
    if (last) break;
  }
  out->payload = DecodeBase64(data);
  return true;
}

}  // namespace host::testing
