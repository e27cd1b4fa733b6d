/*
 * Emulates the INT 10h services of a VGA BIOS in C++: each call works directly on the caller's
 * registers, emulated memory and the Vga object, and charges the machine for the work real
 * firmware would do. Int10 wraps Service with tracing; Service dispatches on AH and hands AH=4Fh
 * to Vbe. Both mode-set paths load a register table, optionally clear memory and load a palette,
 * then record the result in the mode members and in the BIOS data area. Those two records must
 * change together, because programs may read the data area without calling the BIOS.
 */
#include "platform/bios/video_bios.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pc {
namespace {

// Linear address of segment 0040h. Offsets used here: 49h mode, 4Ah columns, 50h/51h cursor column
// and row, 84h rows minus one.
constexpr std::uint32_t kBda = 0x400;

const Vga::ModeRegisters kMode13h{
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
     0x41, 0x00, 0x0F, 0x00, 0x00}};

// The attribute entries index the 64-colour palette from DefaultPaletteText, so the two must
// agree. Colour 6 maps to 14h, which yields brown (2Ah, 15h, 00h); colours 8-15 map to 38h-3Fh,
// the bright versions.
const Vga::ModeRegisters kMode3{
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
     0x0C, 0x00, 0x0F, 0x08, 0x00}};

// VBE 101h: the 640x480 timing of mode 12h, 256 colours, packed pixels, 640 bytes a line.
const Vga::ModeRegisters kVbe101{
    0xE3,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x50, 0x40, 0xE7, 0x04, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
     0x41, 0x00, 0x0F, 0x00, 0x00},
    true};

// Stores the low byte first, as x86 programs expect.
void Put16(Machine& m, std::uint32_t a, std::uint16_t v) {
  m.PokeLinear(a, static_cast<std::uint8_t>(v));
  m.PokeLinear(a + 1, static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// Layout: 16 EGA colours, 16 greys, 9 blocks of 24 hues (32 to 247), then 8 blacks, filling 256
// entries of 6-bit components.
void VideoBios::DefaultPalette256(std::uint8_t out[256][3]) {
  static constexpr std::uint8_t kEga[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
      {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
      {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
      {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
  static constexpr std::uint8_t kGrey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                             0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  // Each row is a ramp from the weakest to the strongest component. Rows come in threes of equal
  // peak (3Fh, 1Ch, 10h), and within a three the floor rises, which washes the colours out.
  static constexpr std::uint8_t kLevels[9][5] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
      {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], kEga[i], 3);
  for (int i = 0; i < 16; ++i) out[16 + i][0] = out[16 + i][1] = out[16 + i][2] = kGrey[i];
  for (int b = 0; b < 9; ++b) {
    const std::uint8_t* L = kLevels[b];
    std::uint8_t* e = out[32 + 24 * b];
    // Each k fills one entry in all six hue segments. It stops at 3 because step 4 would equal the
    // next segment's first entry: in block 0, entry 32 is blue (0, 0, 3Fh) and entry 36 is already
    // magenta (3Fh, 0, 3Fh).
    for (int k = 0; k < 4; ++k) {
      // Round the hue circle from blue: R up, B down, G up, R down, B up, G down.
      std::uint8_t* s[6] = {e + 3 * k, e + 3 * (4 + k), e + 3 * (8 + k), e + 3 * (12 + k), e + 3 * (16 + k),
                            e + 3 * (20 + k)};
      s[0][0] = L[k], s[0][1] = L[0], s[0][2] = L[4];
      s[1][0] = L[4], s[1][1] = L[0], s[1][2] = L[4 - k];
      s[2][0] = L[4], s[2][1] = L[k], s[2][2] = L[0];
      s[3][0] = L[4 - k], s[3][1] = L[4], s[3][2] = L[0];
      s[4][0] = L[0], s[4][1] = L[4], s[4][2] = L[k];
      s[5][0] = L[0], s[5][1] = L[4 - k], s[5][2] = L[4];
    }
  }
  for (int i = 248; i < 256; ++i) out[i][0] = out[i][1] = out[i][2] = 0;
}

void VideoBios::DefaultPaletteText(std::uint8_t out[64][3]) {
  // EGA-compatible 64 colours: bits 0-2 give 2/3 of blue, green, red; bits 3-5 add 1/3.
  for (int n = 0; n < 64; ++n) {
    // Example: n = 14h has bits 2 and 4 set, giving red 2Ah, green 15h, blue 0. Both bits of a gun
    // together give 3Fh, the 6-bit maximum.
    out[n][0] = static_cast<std::uint8_t>(((n >> 2) & 1) * 0x2A + ((n >> 5) & 1) * 0x15);
    out[n][1] = static_cast<std::uint8_t>(((n >> 1) & 1) * 0x2A + ((n >> 4) & 1) * 0x15);
    out[n][2] = static_cast<std::uint8_t>((n & 1) * 0x2A + ((n >> 3) & 1) * 0x15);
  }
}

void VideoBios::LoadPalette256() {
  std::uint8_t pal[256][3];
  DefaultPalette256(pal);
  for (int i = 0; i < 256; ++i) m_.vga().dac().Set(static_cast<std::uint8_t>(i), pal[i][0], pal[i][1], pal[i][2]);
  // One write for the start index, then three per entry, since the DAC advances its index itself:
  // 769 in all.
  m_.Charge(Cost::PortOut, 1 + 3 * 256);
}

// Updates the data area and the CRTC cursor address together, so the visible cursor matches what
// AH=03h reports. Row 24, column 79 gives 1999 = 07CFh, so 07h goes to register 0Eh and CFh to
// 0Fh.
void VideoBios::SetCursor(std::uint8_t row, std::uint8_t col) {
  m_.PokeLinear(kBda + 0x50, col);
  m_.PokeLinear(kBda + 0x51, row);
  const std::uint16_t pos = static_cast<std::uint16_t>(row * 80 + col);
  m_.vga().SetCrtc(0x0E, static_cast<std::uint8_t>(pos >> 8));
  m_.vga().SetCrtc(0x0F, static_cast<std::uint8_t>(pos));
}
// Read from emulated memory, not from a member, so a program that writes the data area itself
// changes the answer.
std::uint8_t VideoBios::CursorRow() const { return m_.PeekLinear(kBda + 0x51); }
std::uint8_t VideoBios::CursorCol() const { return m_.PeekLinear(kBda + 0x50); }

void VideoBios::SetMode(std::uint8_t mode, bool clear) {
  Vga& vga = m_.vga();
  m_.Charge(Cost::BiosCall);
  // Sequencer reset, misc, 5 sequencer, 25 CRTC, 9 graphics and 21 attribute registers.
  m_.Charge(Cost::PortOut, 2 + 5 * 2 + 25 * 2 + 9 * 2 + 21 * 2 + 2);
  if (mode == 0x13) {
    vga.LoadRegisters(kMode13h, kMode13hTiming, m_.Now());
    if (clear) {
      vga.ClearMemory(256 * 1024);
      m_.Charge(Cost::VramWriteWord, 32768);
    }
    LoadPalette256();
  } else {
    // Any request other than 13h ends up as text mode 3. Overwriting the argument makes mode_ and
    // the data area record the mode actually set.
    mode = 0x03;
    vga.LoadRegisters(kMode3, kTextTiming, m_.Now());
    if (clear) {
      vga.ClearTextMemory();
      m_.Charge(Cost::VramWriteWord, 16384);
      m_.ConsoleCleared();
    }
    std::uint8_t pal[64][3];
    DefaultPaletteText(pal);
    for (int i = 0; i < 64; ++i) vga.dac().Set(static_cast<std::uint8_t>(i), pal[i][0], pal[i][1], pal[i][2]);
    for (int i = 64; i < 256; ++i) vga.dac().Set(static_cast<std::uint8_t>(i), 0, 0, 0);
    m_.Charge(Cost::PortOut, 1 + 3 * 64);
    m_.PokeLinear(kBda + 0x4A, 80);
    // Holds the last row number, so 24 means 25 rows.
    m_.PokeLinear(kBda + 0x84, 24);
    SetCursor(0, 0);
  }
  // Undoes a narrower mask a program may have left, which would cut bits from the colour index.
  vga.dac().SetPelMask(0xFF);
  mode_ = mode;
  // Zero means no VBE mode is active; function 4F03h then reports mode_ instead.
  vbeMode_ = 0;
  m_.PokeLinear(kBda + 0x49, mode);
  if (m_.Tracing(TraceKind::Mode)) m_.Trace(TraceKind::Mode, "mode", mode == 0x13 ? "13h" : "3");
}

bool VideoBios::SetVbeMode(std::uint16_t mode, bool clear) {
  const std::uint16_t number = mode & 0x1FF;
  if (number == 0x03 || number == 0x13) {
    SetMode(static_cast<std::uint8_t>(number), clear);
    return true;
  }
  // Refusal comes before any state changes, so the current mode stays intact. One page takes
  // 307200 bytes: 256 KB is too little, 512 KB is enough.
  if (number != 0x101 || m_.config().vesaMemoryKB * 1024u < 640u * 480u) return false;
  Vga& vga = m_.vga();
  m_.Charge(Cost::BiosCall);
  m_.Charge(Cost::PortOut, 2 + 5 * 2 + 25 * 2 + 9 * 2 + 21 * 2 + 8);
  vga.LoadRegisters(kVbe101, kVga480Timing, m_.Now());
  vga.SetWindowPosition(0);
  // Must follow the card's window position, because function 4F05h answers queries from this copy.
  windowPos_ = 0;
  if (clear) {
    vga.ClearMemory(m_.config().vesaMemoryKB * 1024u);
    m_.Charge(Cost::VramWriteWord, 640 * 480 / 2);
  }
  LoadPalette256();
  mode_ = 0x13;  // as far as AH=0Fh is concerned the card is in a 256-colour graphics mode
  vbeMode_ = 0x101;
  m_.PokeLinear(kBda + 0x49, 0x13);
  if (m_.Tracing(TraceKind::Mode)) m_.Trace(TraceKind::Mode, "mode", "vesa101");
  return true;
}

const std::uint8_t* VideoBios::RomImage() {
  // Built once, on the first call; later calls return the same static buffer.
  static const std::uint8_t* rom = [] {
    static std::uint8_t data[kVideoRomBytes];
    std::fill(std::begin(data), std::end(data), 0xFF);
    // The copy includes the terminating zero, which ends the string before the FFh fill. Its 21
    // bytes stay clear of the mode list at 7F40h.
    std::copy(std::begin(kRomOemString), std::end(kRomOemString), data + kRomOemOffset);
    const std::uint16_t modes[] = {0x0101, 0xFFFF};  // only the mode 4F01h/4F02h know
    for (int i = 0; i < 2; ++i) {
      data[kRomModesOffset + 2 * i] = static_cast<std::uint8_t>(modes[i]);
      data[kRomModesOffset + 1 + 2 * i] = static_cast<std::uint8_t>(modes[i] >> 8);
    }
    // This offset must match the window function pointer that Vbe writes into the mode information
    // block.
    data[0x7F80] = 0xCB;  // window function: RETF
    return data;
  }();
  return rom;
}

void VideoBios::Int10(Regs& r) {
  const bool tracing = m_.Tracing(TraceKind::Int10);
  std::string before;
  // Captured before Service runs, which overwrites the registers in place.
  if (tracing) before = "AX=" + TraceHex(r.ax, 4) + " BX=" + TraceHex(r.bx, 4) + " CX=" + TraceHex(r.cx, 4) + " DX=" + TraceHex(r.dx, 4);
  Service(r);
  if (tracing) m_.Trace(TraceKind::Int10, "int10", before + " -> AX=" + TraceHex(r.ax, 4) + " BX=" + TraceHex(r.bx, 4));
}

void VideoBios::Service(Regs& r) {
  m_.Charge(Cost::BiosCall);
  switch (r.ah()) {
    case 0x00:
      // Bit 7 of AL asks to keep video memory: 93h sets mode 13h without clearing.
      SetMode(r.al() & 0x7F, !(r.al() & 0x80));
      r.set_al(mode_ == 0x13 ? 0x20 : 0x30);
      break;
    case 0x02: SetCursor(static_cast<std::uint8_t>(r.dx >> 8), static_cast<std::uint8_t>(r.dx)); break;
    case 0x03:
      r.dx = static_cast<std::uint16_t>((CursorRow() << 8) | CursorCol());
      r.cx = 0x0D0E;
      break;
    case 0x0F:
      r.set_al(mode_);
      r.set_ah(80);
      r.set_bh(0);
      break;
    case 0x10:
      if (r.al() == 0x12) {  // load a block of DAC entries from ES:DX
        const std::uint32_t table = Linear(r.es, r.dx);
        for (std::uint32_t i = 0; i < r.cx; ++i) {
          // The index wraps at 256: BX=F0h with CX=20h fills F0h-FFh, then 00h-0Fh.
          const std::uint8_t index = static_cast<std::uint8_t>(r.bx + i);
          m_.vga().dac().Set(index, m_.PeekLinear(table + 3 * i), m_.PeekLinear(table + 3 * i + 1),
                             m_.PeekLinear(table + 3 * i + 2));
        }
        m_.Charge(Cost::PortOut, 1 + 3u * r.cx);
        m_.Charge(Cost::RamReadByte, 3u * r.cx);
      }
      break;
    case 0x1A:
      // AL=1Ah on return tells the caller the function exists. Otherwise the registers are left
      // alone, which reads as unsupported.
      if (r.al() == 0x00 && m_.config().displayCombinationSupported) {
        r.set_al(0x1A);
        r.bx = m_.config().displayCode;
      }
      break;
    case 0x4F:
      // Without VESA, AX stays as passed, so the caller does not find the 4Fh in AL that marks
      // support.
      if (m_.config().vesaPresent) Vbe(r);
      break;
    default: break;
  }
}

void VideoBios::Vbe(Regs& r) {
  const Config& cfg = m_.config();
  // AL=4Fh says the function is supported; AH is 0 for success and 1 for failure.
  const auto ok = [&r] { r.ax = 0x004F; };
  const auto fail = [&r] { r.ax = 0x014F; };
  switch (r.al()) {
    case 0x00: {
      const std::uint32_t b = Linear(r.es, r.di);
      // The caller's signature must be read before the buffer is cleared. Without "VBE2" just 256
      // bytes are written, as older callers reserve no more.
      const bool vbe2 = m_.PeekLinear(b) == 'V' && m_.PeekLinear(b + 1) == 'B' && m_.PeekLinear(b + 2) == 'E' &&
                        m_.PeekLinear(b + 3) == '2';
      const std::uint32_t size = vbe2 ? 512 : 256;
      for (std::uint32_t i = 0; i < size; ++i) m_.PokeLinear(b + i, 0);
      for (std::uint32_t i = 0; i < 4; ++i)
        m_.PokeLinear(b + i, i < cfg.vbeSignature.size() ? static_cast<std::uint8_t>(cfg.vbeSignature[i]) : 0);
      Put16(m_, b + 4, 0x0102);
      Put16(m_, b + 6, kRomOemOffset);
      Put16(m_, b + 8, kVideoRomSeg);
      Put16(m_, b + 14, kRomModesOffset);
      Put16(m_, b + 16, kVideoRomSeg);
      // Counted in 64 KB units: 512 KB is stored as 8.
      Put16(m_, b + 18, static_cast<std::uint16_t>(cfg.vesaMemoryKB / 64));
      m_.Charge(Cost::RamWriteByte, size);
      r.ax = static_cast<std::uint16_t>((cfg.vbeInfoStatus << 8) | 0x4F);
      break;
    }
    case 0x01: {
      if ((r.cx & 0x1FF) != 0x101) {
        fail();
        break;
      }
      const std::uint32_t b = Linear(r.es, r.di);
      for (std::uint32_t i = 0; i < 256; ++i) m_.PokeLinear(b + i, 0);
      // Bit 0: the mode can be set with this card's memory (a 640x480 page needs 300 KB).
      Put16(m_, b + 0, cfg.vesaMemoryKB * 1024u >= 640u * 480u ? 0x001B : 0x001A);
      m_.PokeLinear(b + 2, 0x07);
      m_.PokeLinear(b + 3, 0x00);
      Put16(m_, b + 4, cfg.vesaGranularityKB);
      Put16(m_, b + 6, 64);
      Put16(m_, b + 8, 0xA000);
      Put16(m_, b + 10, 0x0000);
      Put16(m_, b + 12, 0x7F80);  // window function, in ROM (not used through here)
      Put16(m_, b + 14, kVideoRomSeg);
      Put16(m_, b + 16, 640);
      Put16(m_, b + 18, 640);
      Put16(m_, b + 20, 480);
      m_.PokeLinear(b + 22, 8);
      m_.PokeLinear(b + 23, 16);
      m_.PokeLinear(b + 24, 1);
      m_.PokeLinear(b + 25, 8);
      m_.PokeLinear(b + 26, 1);
      m_.PokeLinear(b + 27, 4);
      m_.PokeLinear(b + 28, 0);
      const std::uint32_t pages = cfg.vesaMemoryKB * 1024u / (640u * 480u);
      // The field holds the number of pages minus one: 1024 KB fits 3 pages, stored as 2. The
      // guard keeps 0 from wrapping to 255.
      m_.PokeLinear(b + 29, static_cast<std::uint8_t>(pages > 0 ? pages - 1 : 0));
      m_.PokeLinear(b + 30, 1);
      m_.Charge(Cost::RamWriteByte, 256);
      ok();
      break;
    }
    case 0x02:
      // Bit 15 of BX means keep memory, so it is split off before the mode number is passed on.
      if (SetVbeMode(r.bx & 0x7FFF, !(r.bx & 0x8000))) ok();
      else fail();
      break;
    case 0x03:
      r.bx = vbeMode_ ? vbeMode_ : mode_;
      ok();
      break;
    case 0x05: {
      if ((r.bx & 0xFF) != 0) {  // only window A exists
        fail();
        break;
      }
      const std::uint32_t gran = (cfg.vesaGranularityKB ? cfg.vesaGranularityKB : 64) * 1024u;
      if (r.bh() == 0x00) {
        // DX counts granularity units. With 512 KB and 64 KB steps, 0 to 7 pass and 8 is refused,
        // leaving the window where it was. The 64-bit product cannot wrap back into range.
        if (static_cast<std::uint64_t>(r.dx) * gran >= cfg.vesaMemoryKB * 1024ull) {
          fail();
          break;
        }
        // Kept in the caller's units for the BH=01h query, while the card gets a byte offset.
        windowPos_ = r.dx;
        m_.vga().SetWindowPosition(r.dx * gran);
        m_.Charge(Cost::PortOutWord, 2);  // the card's bank registers
        ok();
      } else if (r.bh() == 0x01) {
        r.dx = windowPos_;
        ok();
      } else {
        fail();
      }
      break;
    }
    default: fail(); break;
  }
}

}  // namespace pc
