// Our FFV1 encoder against FFmpeg's with the master's settings: the same configuration record
// must give the same packets, byte for byte, for every kind of picture and size.
#include "host/desktop/recording/ffv1_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "host/common/png_writer.h"
#include "host/desktop/recording/area_scaler.h"
#include "host/desktop/recording/master.h"
#include "host/desktop/tests/program_child.h"

namespace host {
namespace {

// A picture of 4-byte pixels (blue, green, red, 0), with some slack at the end of every row.
struct Picture {
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  std::vector<std::uint8_t> bytes;
  std::uint8_t* Pixel(int x, int y) { return bytes.data() + y * stride + x * 4; }
};

// FFmpeg's encoder, opened as the recorder opens it, for pictures of one size.
class FfmpegFfv1 {
 public:
  // `change` alters the master's settings before the encoder opens.
  FfmpegFfv1(int width, int height, const std::function<void(AVCodecContext*)>& change = nullptr)
      : width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!codec) return;
    enc_ = avcodec_alloc_context3(codec);
    enc_->width = width;
    enc_->height = height;
    enc_->sample_aspect_ratio = {1, 1};
    enc_->time_base = {1, 1000};
    enc_->thread_count = 4;
    enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const bool set = SetMasterFfv1Options(enc_);
    if (change) change(enc_);
    if (!set || avcodec_open2(enc_, codec, nullptr) < 0) avcodec_free_context(&enc_);
  }
  ~FfmpegFfv1() { avcodec_free_context(&enc_); }

  bool ok() const { return enc_ != nullptr; }
  std::vector<std::uint8_t> Record() const {
    return {enc_->extradata, enc_->extradata + enc_->extradata_size};
  }
  std::vector<std::uint8_t> Encode(const Picture& pic) {
    std::vector<std::uint8_t> out;
    AVFrame* f = av_frame_alloc();
    f->format = enc_->pix_fmt;
    f->width = width_;
    f->height = height_;
    if (av_frame_get_buffer(f, 0) >= 0) {
      for (int y = 0; y < height_; ++y)
        std::memcpy(f->data[0] + y * f->linesize[0], pic.bytes.data() + y * pic.stride,
                    static_cast<std::size_t>(width_) * 4);
      f->pts = pts_++;
      AVPacket* p = av_packet_alloc();
      if (avcodec_send_frame(enc_, f) >= 0 && avcodec_receive_packet(enc_, p) >= 0)
        out.assign(p->data, p->data + p->size);
      av_packet_free(&p);
    }
    av_frame_free(&f);
    return out;
  }

 private:
  int width_, height_;
  AVCodecContext* enc_ = nullptr;
  std::int64_t pts_ = 0;
};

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

// Both encoders, set up from FFmpeg's record, code every picture (all of one size) alike.
void ExpectSamePackets(const std::vector<Picture>& pictures, const std::vector<std::string>& names) {
  ASSERT_FALSE(pictures.empty());
  const int w = pictures[0].width, h = pictures[0].height;
  FfmpegFfv1 ffmpeg(w, h);
  ASSERT_TRUE(ffmpeg.ok()) << w << "x" << h;
  const auto record = ffmpeg.Record();
  std::string why;
  auto ours = Ffv1Encoder::Create(record.data(), record.size(), w, h, kMasterFfv1TableSet, 0, 1, &why);
  ASSERT_TRUE(ours) << why;
  Ffv1Scratch scratch;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::string what = names[i] + " " + std::to_string(w) + "x" + std::to_string(h);
    const auto want = ffmpeg.Encode(pictures[i]);
    ASSERT_FALSE(want.empty()) << what;
    const auto got = ours->EncodeFrame(pictures[i].bytes.data(), pictures[i].stride, scratch);
    std::size_t same = 0;
    while (same < std::min(got.size(), want.size()) && got[same] == want[same]) ++same;
    EXPECT_TRUE(same == got.size() && same == want.size())
        << what << ": " << got.size() << " bytes against FFmpeg's " << want.size() << ", first difference at " << same;
  }
}

TEST(Ffv1Encoder, PacketsAreFfmpegsForEveryKindOfPicture) {
  const Kind kinds[] = {Kind::Black, Kind::Flat, Kind::Noise, Kind::Gradients,
                        Kind::Text, Kind::Blocky, Kind::Mixed, Kind::Extremes};
  const std::vector<std::string> names = {"black", "flat", "noise", "gradients", "text", "blocky", "mixed", "extremes"};
  struct Size {
    int w, h;
  };
  // Small and odd sizes (slices of uneven widths and heights, one pixel wide at the smallest),
  // and the recording size.
  const Size sizes[] = {{10, 7}, {13, 9}, {64, 48}, {97, 61}, {200, 150}, {1440, 1080}};
  for (const Size& s : sizes) {
    std::vector<Picture> pictures;
    for (std::size_t k = 0; k < std::size(kinds); ++k)
      pictures.push_back(Make(kinds[k], s.w, s.h, static_cast<unsigned>(k + 1)));
    ExpectSamePackets(pictures, names);
  }
}

TEST(Ffv1Encoder, PacketsAreFfmpegsAtTheLargeRecordingSize) {
  ExpectSamePackets({Make(Kind::Mixed, 2880, 2160, 9)}, {"mixed"});
}

// Frames of the show itself, one from each kind of scene, as the program writes them and the
// recorder spreads them over its raster.
TEST(Ffv1Encoder, PacketsAreFfmpegsForFramesOfTheShow) {
  namespace fs = std::filesystem;
  const fs::path build = testing::BuildDir();
  if (!fs::exists(build / "neonlago.dat")) GTEST_SKIP() << "neonlago.dat is not in the build folder";
  char tmpl[] = "/tmp/nl_ffv1_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // Title card, perspective text, cube, wobble, copper bars, rings, hardware scroll, VESA
  // picture, greetings, credits (keys "2 1").
  const std::vector<std::string> frames = {"1500", "4100", "5200", "6500", "7800",
                                           "10000", "11800", "14000", "18000", "20500"};
  std::vector<pid_t> runs;
  for (const std::string& n : frames)
    runs.push_back(testing::StartProgram({.cwd = build,
                                          .args = {"--headless", "--keys", "2 1", "--time-of-day", "12:34:56",
                                                   "--frames", (dir / n).string(), "--frame-range", n + ":" + n},
                                          .out = dir / (n + ".out"),
                                          .err = dir / (n + ".err")}));
  for (pid_t pid : runs) EXPECT_EQ(testing::WaitProgram(pid), 0);
  std::vector<Picture> pictures;
  std::vector<std::string> names;
  for (const std::string& n : frames) {
    PngImage img;
    std::string error;
    std::string file;
    for (const auto& e : fs::directory_iterator(dir / n)) file = e.path().string();
    ASSERT_FALSE(file.empty()) << "frame " << n << " was not written";
    ASSERT_TRUE(ReadPng(file, &img, &error)) << error;
    Picture p;
    p.width = 1440;
    p.height = 1080;
    p.stride = 1440 * 4;
    p.bytes.resize(static_cast<std::size_t>(p.stride) * p.height);
    AreaScaler(img.width, img.height, p.width, p.height).Scale(img.rgb.data(), p.bytes.data(), p.stride);
    pictures.push_back(std::move(p));
    names.push_back("frame " + n);
  }
  ExpectSamePackets(pictures, names);
  fs::remove_all(dir);
}

TEST(Ffv1Encoder, RecordsItDoesNotWriteAreRefused) {
  FfmpegFfv1 ffmpeg(64, 48);
  ASSERT_TRUE(ffmpeg.ok());
  const std::vector<std::uint8_t> record = ffmpeg.Record();
  std::string why;
  Ffv1Config config;
  ASSERT_TRUE(ParseFfv1Config(record.data(), record.size(), &config, &why)) << why;
  EXPECT_EQ(config.version, 3);
  EXPECT_EQ(config.hSlices * config.vSlices, 24);
  EXPECT_EQ(config.contextCounts.size(), 2u);
  // A damaged record fails its CRC.
  auto broken = record;
  broken[broken.size() / 2] ^= 0x10;
  EXPECT_FALSE(Ffv1Encoder::Create(broken.data(), broken.size(), 64, 48, kMasterFfv1TableSet, 0, 1, &why));
  EXPECT_NE(why.find("CRC"), std::string::npos) << why;
  // A table set the record does not have, and more slices than pixels.
  EXPECT_FALSE(Ffv1Encoder::Create(record.data(), record.size(), 64, 48, 5, 0, 1, &why));
  EXPECT_FALSE(Ffv1Encoder::Create(record.data(), record.size(), 3, 2, kMasterFfv1TableSet, 0, 1, &why));
  // Slices a pixel or two across, where FFmpeg's slice headers are not their grid cells.
  for (const auto& [w, h] : {std::pair{9, 7}, std::pair{10, 6}, std::pair{8, 6}, std::pair{6, 10}}) {
    FfmpegFfv1 tiny(w, h);
    ASSERT_TRUE(tiny.ok());
    const auto r = tiny.Record();
    EXPECT_FALSE(Ffv1Encoder::Create(r.data(), r.size(), w, h, kMasterFfv1TableSet, 0, 1, &why)) << w << "x" << h;
  }

  // Streams FFmpeg writes with other settings than the master's.
  struct Case {
    const char* name;
    std::function<void(AVCodecContext*)> change;
  };
  const Case cases[] = {
      {"Golomb-Rice", [](AVCodecContext* c) { av_opt_set(c->priv_data, "coder", "rice", 0); }},
      {"custom states", [](AVCodecContext* c) { av_opt_set(c->priv_data, "coder", "ac", 0); }},
      {"no CRCs", [](AVCodecContext* c) { av_opt_set_int(c->priv_data, "slicecrc", 0, 0); }},
      {"YCbCr", [](AVCodecContext* c) { c->pix_fmt = AV_PIX_FMT_YUV444P; }},
      {"alpha", [](AVCodecContext* c) { c->pix_fmt = AV_PIX_FMT_BGRA; }},
      {"inter frames", [](AVCodecContext* c) { c->gop_size = 10; }},
  };
  for (const Case& c : cases) {
    FfmpegFfv1 other(64, 48, c.change);
    ASSERT_TRUE(other.ok()) << c.name;
    const auto r = other.Record();
    EXPECT_FALSE(Ffv1Encoder::Create(r.data(), r.size(), 64, 48, kMasterFfv1TableSet, 0, 1, &why)) << c.name;
  }
}

}  // namespace
}  // namespace host
