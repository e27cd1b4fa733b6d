// Our FFV1 encoder against FFmpeg's with the master's settings: the same configuration record
// must give the same packets, byte for byte, for every kind of picture and size.
#include "host/desktop/ffv1_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/desktop/recorder.h"

namespace host {
namespace {

// A picture of 4-byte pixels (blue, green, red, 0), with some slack at the end of every row.
struct Picture {
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  std::vector<std::uint8_t> bytes;
  std::uint8_t* Pixel(int x, int y) { return bytes.data() + y * stride + x * 4; }
};

// FFmpeg's encoder, opened as the recorder opens it, and its packet for one picture.
struct Reference {
  std::vector<std::uint8_t> record;
  std::vector<std::uint8_t> packet;
};

Reference EncodeWithFfmpeg(const Picture& pic) {
  Reference ref;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec) return ref;
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->width = pic.width;
  enc->height = pic.height;
  enc->time_base = {1, 1000};
  enc->thread_count = 4;
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_TRUE(SetMasterFfv1Options(enc));
  EXPECT_GE(avcodec_open2(enc, codec, nullptr), 0);
  ref.record.assign(enc->extradata, enc->extradata + enc->extradata_size);
  AVFrame* f = av_frame_alloc();
  f->format = enc->pix_fmt;
  f->width = pic.width;
  f->height = pic.height;
  EXPECT_GE(av_frame_get_buffer(f, 0), 0);
  for (int y = 0; y < pic.height; ++y)
    std::memcpy(f->data[0] + y * f->linesize[0], pic.bytes.data() + y * pic.stride,
                static_cast<std::size_t>(pic.width) * 4);
  f->pts = 0;
  EXPECT_GE(avcodec_send_frame(enc, f), 0);
  AVPacket* p = av_packet_alloc();
  EXPECT_GE(avcodec_receive_packet(enc, p), 0);
  ref.packet.assign(p->data, p->data + p->size);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&enc);
  return ref;
}

enum class Kind { Black, Flat, Noise, Gradients, Text, Blocky, Mixed, Extremes };

Picture Make(Kind kind, int w, int h, unsigned seed) {
  Picture p;
  p.width = w;
  p.height = h;
  p.stride = static_cast<std::ptrdiff_t>(w) * 4 + 32;
  p.bytes.assign(static_cast<std::size_t>(p.stride) * h, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.Pixel(x, y);
      int b = 0, g = 0, r = 0;
      switch (kind) {
        case Kind::Black: break;
        case Kind::Flat: b = 170, g = 0, r = 85; break;
        case Kind::Noise: b = static_cast<int>(rng() & 255), g = static_cast<int>(rng() & 255), r = static_cast<int>(rng() & 255); break;
        case Kind::Gradients:
          b = x * 255 / std::max(1, w - 1);
          g = y * 255 / std::max(1, h - 1);
          r = (x + y) & 255;
          break;
        case Kind::Text: {
          // 9x16 character cells of two colours, glyph bits at random, as the text mode shows.
          const int cx = x / 18, cy = y / 32;
          std::mt19937 cell(static_cast<unsigned>(cx * 131 + cy * 7919) ^ seed);
          const bool on = (cell() >> ((x / 2 % 9) + (y / 2 % 16))) & 1;
          b = on ? 255 : 170, g = on ? 255 : 0, r = on ? 85 : 0;
          break;
        }
        case Kind::Blocky: {
          // A 320x200 palette picture spread over the raster: runs of equal pixels, soft edges.
          const int sx = x * 320 / w, sy = y * 200 / h;
          const int i = (sx * 7 + sy * 13 + (sx * sy) / 50) & 63;
          b = i * 4, g = 255 - i * 3, r = (i * 37) & 255;
          if (x * 320 % w > w / 2) b = (b + 40) & 255;
          break;
        }
        case Kind::Mixed:
          // Half flat, a quarter gradient, a quarter noise: unequal slices.
          if (y < h / 2) {
            b = g = r = 16;
          } else if (x < w / 2) {
            b = x & 255, g = (x * 3) & 255, r = (y * 5) & 255;
          } else {
            b = g = r = static_cast<int>(rng() & 255);
          }
          break;
        case Kind::Extremes:
          // Neighbours at 0 and 255 in every channel mix: the largest residuals and differences.
          b = ((x ^ y) & 1) ? 255 : 0;
          g = ((x / 2 + y) & 1) ? 0 : 255;
          r = (rng() & 1) ? 255 : 0;
          break;
      }
      px[0] = static_cast<std::uint8_t>(b);
      px[1] = static_cast<std::uint8_t>(g);
      px[2] = static_cast<std::uint8_t>(r);
      px[3] = 0;
    }
  return p;
}

void ExpectSamePacket(const Picture& pic, const std::string& what) {
  const Reference ref = EncodeWithFfmpeg(pic);
  ASSERT_FALSE(ref.packet.empty()) << what;
  std::string why;
  auto enc = Ffv1Encoder::Create(ref.record.data(), ref.record.size(), pic.width, pic.height,
                                 kMasterFfv1TableSet, 0, 1, &why);
  ASSERT_TRUE(enc) << what << ": " << why;
  Ffv1Scratch scratch;
  const auto got = enc->EncodeFrame(pic.bytes.data(), pic.stride, scratch);
  ASSERT_EQ(got.size(), ref.packet.size()) << what;
  std::size_t first = 0;
  while (first < got.size() && got[first] == ref.packet[first]) ++first;
  EXPECT_EQ(first, got.size()) << what << ": first difference at byte " << first << " of " << got.size();
}

TEST(Ffv1Encoder, PacketsAreFfmpegsForEveryKindOfPicture) {
  const Kind kinds[] = {Kind::Black, Kind::Flat, Kind::Noise, Kind::Gradients,
                        Kind::Text, Kind::Blocky, Kind::Mixed, Kind::Extremes};
  const char* names[] = {"black", "flat", "noise", "gradients", "text", "blocky", "mixed", "extremes"};
  struct Size {
    int w, h;
  };
  // Small and odd sizes (slices of uneven widths and heights), and the recording sizes.
  const Size sizes[] = {{64, 48}, {97, 61}, {200, 150}, {1440, 1080}};
  for (const Size& s : sizes)
    for (std::size_t k = 0; k < std::size(kinds); ++k)
      ExpectSamePacket(Make(kinds[k], s.w, s.h, static_cast<unsigned>(k + 1)),
                       std::string(names[k]) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
}

TEST(Ffv1Encoder, PacketsAreFfmpegsAtTheLargeRecordingSize) {
  ExpectSamePacket(Make(Kind::Mixed, 2880, 2160, 9), "mixed 2880x2160");
}

TEST(Ffv1Encoder, RecordsItDoesNotWriteAreRefused) {
  const Reference ref = EncodeWithFfmpeg(Make(Kind::Flat, 64, 48, 1));
  ASSERT_FALSE(ref.record.empty());
  std::string why;
  Ffv1Config config;
  ASSERT_TRUE(ParseFfv1Config(ref.record.data(), ref.record.size(), &config, &why)) << why;
  EXPECT_EQ(config.version, 3);
  EXPECT_EQ(config.hSlices * config.vSlices, 24);
  // A damaged record fails its CRC.
  auto broken = ref.record;
  broken[broken.size() / 2] ^= 0x10;
  EXPECT_FALSE(Ffv1Encoder::Create(broken.data(), broken.size(), 64, 48, kMasterFfv1TableSet, 0, 1, &why));
  EXPECT_NE(why.find("CRC"), std::string::npos) << why;
  // A table set the record does not have, and more slices than pixels.
  EXPECT_FALSE(Ffv1Encoder::Create(ref.record.data(), ref.record.size(), 64, 48, 5, 0, 1, &why));
  EXPECT_FALSE(Ffv1Encoder::Create(ref.record.data(), ref.record.size(), 3, 2, kMasterFfv1TableSet, 0, 1, &why));
}

}  // namespace
}  // namespace host
