/*
 * Checks the 320x200 drawing, page, retrace and keyboard-lock routines against the emulated
 * machine. Each test powers on a fresh machine, calls the routine and then looks at the result
 * from outside: bytes peeked from a page, pixels of finished frames, the beam position, the clock
 * or the interrupt mask. Tests that look at the picture set the mode first, attach a frame
 * observer and let two frames finish after drawing, as the first of them may have been partly
 * scanned before the drawing was done.
 */
#include "display/mode13h.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/tests/display_test_support.h"

namespace {

using namespace testing_support;

// The edges must be in order, since Holds accepts nothing when left is above right. Equal edges
// still hold one column or row.
struct Box {
  std::uint16_t left, top, right, bottom;  // inclusive
  bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Fills a page with a background so untouched bytes can be told from written ones.
void Paint(std::uint16_t page, std::uint8_t colour) {
  for (std::uint32_t off = 0; off < kPageBytes; ++off)
    pc::M().PokeLinear(pc::Linear(page, static_cast<std::uint16_t>(off)), colour);
}

TEST(FillBox, BothCornerOrdersAndDegenerateBoxes) {
  struct Case {
    std::uint16_t x1, y1, x2, y2;
    Box expect;
  } cases[] = {
      {0, 0, 5, 199, {0, 0, 5, 199}},
      {5, 199, 0, 0, {0, 0, 5, 199}},
      {10, 20, 3, 25, {3, 20, 10, 25}},    // x corners swapped only
      {3, 25, 10, 20, {3, 20, 10, 25}},    // y corners swapped only
      {17, 42, 17, 42, {17, 42, 17, 42}},  // one pixel
      {0, 7, 319, 7, {0, 7, 319, 7}},      // one row, full width
      {300, 0, 300, 199, {300, 0, 300, 199}},
      {0, 0, 319, 199, {0, 0, 319, 199}},
  };
  Fresh();
  const std::uint16_t page = pc::DOS().GetMem(kPageBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")");
    // Repainting before each case removes the box of the case before, and 0xEE differs from the
    // fill colour 9, so both missed and stray bytes are counted.
    Paint(page, 0xEE);
    FillBox(c.x1, c.y1, c.x2, c.y2, 9, page);
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        if (MemAt(page, static_cast<std::uint16_t>(320 * y + x)) != (c.expect.Holds(x, y) ? 9 : 0xEE)) ++wrong;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(FillBox, BottomRowsClearedOnTheScreenAndRow200StaysInvisible) {
  Fresh();
  SetMode13h();
  Frames frames;
  FillBox(0, 0, 319, 199, 15, ScreenSeg);
  // Rows 153 to 199 of the first box go back to 0, so the picture checks that a later fill
  // replaces an earlier one up to the last row.
  FillBox(0, 153, 319, 199, 0, ScreenSeg);
  FillBox(100, 190, 120, 200, 4, ScreenSeg);  // reaches row 200, as the greetings box does
  frames.RunFrames(2);
  const pc::Frame& f = frames.Last();
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      std::uint8_t expect = y < 153 ? 15 : 0;
      if (x >= 100 && x <= 120 && y >= 190) expect = 4;
      ASSERT_EQ(PixelAt(f, x, y), DacRgb(expect)) << x << "," << y;
      // Each row is shown on two scan lines. PixelAt reads the first, and this reads the second.
      ASSERT_EQ(RgbAt(f, x, 2 * y + 1), DacRgb(expect)) << x << "," << y;
    }
  }
  EXPECT_EQ(MemAt(ScreenSeg, 64000 + 110), 4);  // the row 200 part went to hidden memory
}

// Coordinates are not clipped, only the sum wraps: (320, 0) lands on the same byte as (0, 1), (0,
// 205) gives 65600 - 65536 = 64, and (65535, 1) gives 65855 - 65536 = 319.
TEST(PlotPixel, OffsetIs320yPlusXIn16Bits) {
  struct Case {
    std::uint16_t x, y, offset;
  } cases[] = {
      {0, 0, 0},        {319, 199, 63999}, {320, 0, 320},       {0, 1, 320},
      {0, 205, 64},     // 65600 wraps
      {65535, 0, 65535}, {65535, 1, 319}, {100, 204, 65380},
  };
  Fresh();
  SetMode13h();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << "," << c.y << ")");
    PlotPixel(c.x, c.y, 0x5A, ScreenSeg);
    EXPECT_EQ(MemAt(ScreenSeg, c.offset), 0x5A);
    // Putting 0 back keeps the cases apart, as two of them share offset 320.
    PlotPixel(c.x, c.y, 0x00, ScreenSeg);
    EXPECT_EQ(MemAt(ScreenSeg, c.offset), 0x00);
  }
}

TEST(PlotPixel, ScreenOffsets64000AndAboveChangeNoVisiblePixel) {
  Fresh();
  SetMode13h();
  Frames frames;
  // The pattern uses colours 32 to 231, so colour 15, plotted below, does not occur in it.
  for (std::uint16_t y = 0; y < 200; ++y)
    for (std::uint16_t x = 0; x < 320; ++x) PlotPixel(x, y, static_cast<std::uint8_t>((x + y) % 200 + 32), ScreenSeg);
  frames.RunFrames(2);
  // This has to be a copy: the observer keeps only the last frame and empties its list when the
  // next one arrives, which would leave a reference dangling.
  const pc::Frame before = frames.Last();
  // These offsets are rows 200 to 204, ending at 204 * 320 + 255 = 65535.
  for (std::uint32_t off = 64000; off <= 65535; ++off)
    PlotPixel(static_cast<std::uint16_t>(off % 320), static_cast<std::uint16_t>(off / 320), 15, ScreenSeg);
  frames.RunFrames(2);
  EXPECT_EQ(frames.Last().rgb, before.rgb);
  EXPECT_EQ(MemAt(ScreenSeg, 64000), 15);
  EXPECT_EQ(MemAt(ScreenSeg, 65535), 15);
}

TEST(Pages, ClearAndCopyThroughTheScreen) {
  Fresh();
  SetMode13h();
  Frames frames;
  const std::uint16_t a = pc::DOS().GetMem(kPageBytes);
  const std::uint16_t b = pc::DOS().GetMem(kPageBytes);
  Paint(a, 0xEE);
  ClearPage(a);
  int nonzero = 0;
  for (std::uint32_t off = 0; off < kPageBytes; ++off) nonzero += MemAt(a, static_cast<std::uint16_t>(off)) != 0;
  EXPECT_EQ(nonzero, 0);

  for (std::uint16_t y = 0; y < 200; ++y)
    for (std::uint16_t x = 0; x < 320; ++x) PlotPixel(x, y, static_cast<std::uint8_t>(x ^ y), a);
  // The check of page a further down also covers this copy, since x ^ y must still be there.
  CopyPage(a, a);  // onto itself: unchanged
  CopyPage(a, b);
  CopyPage(b, ScreenSeg);
  frames.RunFrames(2);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(MemAt(a, static_cast<std::uint16_t>(320 * y + x)), static_cast<std::uint8_t>(x ^ y));
      ASSERT_EQ(PixelAt(frames.Last(), x, y), DacRgb(static_cast<std::uint8_t>(x ^ y))) << x << "," << y;
    }

  // From the screen back into a page, and the screen cleared.
  Paint(b, 0xEE);
  // The screen is copied before it is cleared, and b was painted over first, so the pattern found
  // in b can only have come from the screen.
  CopyPage(ScreenSeg, b);
  ClearPage(ScreenSeg);
  frames.RunFrames(2);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(MemAt(b, static_cast<std::uint16_t>(320 * y + x)), static_cast<std::uint8_t>(x ^ y));
      ASSERT_EQ(PixelAt(frames.Last(), x, y), DacRgb(0));
    }
}

TEST(Pages, ClearLeavesTheHiddenScreenBytesAlone) {
  Fresh();
  SetMode13h();
  // The 1536 bytes after the visible 64000 get a marker that a clear of the full 64 KB would wipe
  // out.
  for (std::uint32_t off = 64000; off <= 65535; ++off) pc::M().PokeLinear(0xA0000 + off, 0x77);
  ClearPage(ScreenSeg);
  EXPECT_EQ(MemAt(ScreenSeg, 64000), 0x77);
  EXPECT_EQ(MemAt(ScreenSeg, 65535), 0x77);
}

TEST(WaitRetrace, ReturnsAtTheStartOfTheNextRetrace) {
  Fresh();
  SetMode13h();
  pc::Machine& m = pc::M();
  const pc::Picos frame = FramePeriod13h();
  WaitRetrace();
  EXPECT_TRUE(m.vga().InVerticalRetrace());
  EXPECT_EQ(m.vga().BeamLine(), pc::kMode13hTiming.vsyncStart);
  // Called again inside that retrace: the whole next frame goes by.
  const pc::Picos t0 = m.Now();
  // A retrace already under way does not count: the routine lets it end and waits for the start of
  // the next one. Otherwise this call would return at once, and a loop of waits would not keep to
  // one pass a frame.
  WaitRetrace();
  EXPECT_EQ(m.vga().BeamLine(), pc::kMode13hTiming.vsyncStart);
  EXPECT_GT(m.Now() - t0, frame - 2'000'000ULL);  // within a couple of port reads of a frame
  EXPECT_LT(m.Now() - t0, frame + 2'000'000ULL);
  // Ten in a row take ten frames.
  const pc::Picos t1 = m.Now();
  for (int i = 0; i < 10; ++i) WaitRetrace();
  // The 2 us allowance is for all ten frames together, so a small delay in each wait may not add
  // up.
  EXPECT_NEAR(static_cast<double>(m.Now() - t1), 10.0 * frame, 2e6);
}

// Bit 1 masks the keyboard interrupt. Unlocking clears the bit whatever it was before the lock:
// 0xFF comes back as 0xFD, while 0x55 goes to 0x57 and back to 0x55.
TEST(Keyboard, LockAndUnlockTouchOnlyBit1OfThePicMask) {
  Fresh();
  const std::uint8_t masks[] = {0xB8, 0x00, 0xFD, 0x55, 0xFF};
  for (std::uint8_t before : masks) {
    SCOPED_TRACE(static_cast<int>(before));
    pc::Out8(0x21, before);
    LockKeyboard();
    EXPECT_EQ(pc::In8(0x21), before | 0x02);
    UnlockKeyboard();
    EXPECT_EQ(pc::In8(0x21), before & 0xFD);
  }
}

// The key typed before the lock is still delivered, but the one typed under it is dropped, not
// held back until the unlock.
TEST(Keyboard, KeysTypedWhileLockedNeverArrive) {
  Fresh();
  pc::Machine& m = pc::M();
  m.TypeKey({'a', 0x1E});
  LockKeyboard();
  m.TypeKey({27, 0x01});
  EXPECT_TRUE(pc::DOS().KeyPressed());
  EXPECT_EQ(pc::DOS().ReadKey(), 'a');
  EXPECT_FALSE(pc::DOS().KeyPressed());
  UnlockKeyboard();
  EXPECT_FALSE(pc::DOS().KeyPressed());
}

}  // namespace
