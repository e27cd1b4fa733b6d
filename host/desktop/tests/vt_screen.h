// What a terminal would show of the program's output, as far as the pictures' tests need: the
// screen's cells (character, foreground, background) from cursor moves, clears, SGR colours
// (truecolour, 256 and 16) and UTF-8 text, the alternate screen, and the kitty graphics
// commands in order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host::testing {

using Rgb = std::array<int, 3>;

// Every clear resets a cell to these defaults, not to the colours in force. A ch of 0 keeps a cell
// nobody wrote apart from one where a space was printed, though RowText shows both as a space.
struct VtCell {
  char32_t ch = 0;  // 0: never written since the last clear
  Rgb fg{255, 255, 255}, bg{0, 0, 0};
};

// xterm's default palette: 16 colours, the 6x6x6 cube, 24 greys.
inline Rgb Palette256(int i) {
  static constexpr int kSixteen[16][3] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                          {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                          {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                          {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // The first 16 indices are also what the SGR codes 30 to 37, 90 to 97 and their background twins
  // map to, so both ways of naming a colour give equal Rgb values.
  if (i < 16) return {kSixteen[i][0], kSixteen[i][1], kSixteen[i][2]};
  if (i < 232) {
    static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
    const int c = i - 16;
    // The cube index is a base-6 number, red first: 196 gives c = 180, digits 5, 0, 0, and so
    // {255, 0, 0}.
    return {kLevel[c / 36], kLevel[(c / 6) % 6], kLevel[c % 6]};
  }
  // The greys run from 8 at index 232 to 238 at index 255, ten apart.
  const int g = 8 + 10 * (i - 232);
  return {g, g, g};
}

// Feed drives a state machine one byte at a time, and all it has gathered so far lives in members,
// so a sequence or a UTF-8 character may be split over two calls. Text ends in Put, control
// sequences in Csi, and strings such as kitty's or sixels are collected apart, so that their
// bodies never land in the cells.
class VtScreen {
 public:
  VtScreen(int cols, int rows) { Resize(cols, rows); }

  // The contents are lost and the cursor stays where it was. If that is outside a smaller screen,
  // Put drops characters until a cursor move or line feed brings it back in.
  void Resize(int cols, int rows) {
    cols_ = cols, rows_ = rows;
    Clear();
  }
  // Only the cells change: cursor, colours and parser state stay, so text after a clear goes on at
  // the same place.
  void Clear() { cells_.assign(static_cast<std::size_t>(cols_) * rows_, VtCell{}); }

  const VtCell& At(int col, int row) const { return cells_[static_cast<std::size_t>(row) * cols_ + col]; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  bool alternate() const { return alternate_; }
  // Kitty graphics commands (the text between ESC _ G and ESC \), in order.
  const std::vector<std::string>& kitty() const { return kitty_; }
  // Counts the ends of synchronized updates (mode 2026 switched off); a frame begun but not yet
  // ended is not in it.
  std::uint64_t syncedFrames() const { return synced_; }

  void Feed(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
  }

  // The text of a row, as UTF-8, cells never written as spaces.
  std::string RowText(int row) const {
    // All columns are kept, trailing blanks too. Byte offsets are not columns, since a block
    // symbol such as U+2588 takes three bytes.
    std::string t;
    for (int c = 0; c < cols_; ++c) {
      const char32_t ch = At(c, row).ch ? At(c, row).ch : U' ';
      if (ch < 0x80) {
        t += static_cast<char>(ch);
      } else if (ch < 0x800) {
        t += static_cast<char>(0xC0 | (ch >> 6));
        t += static_cast<char>(0x80 | (ch & 0x3F));
      } else {
        t += static_cast<char>(0xE0 | (ch >> 12));
        t += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        t += static_cast<char>(0x80 | (ch & 0x3F));
      }
    }
    return t;
  }

 private:
  enum class State { Text, Esc, Csi, Str, StrEsc };

  void Byte(unsigned char b) {
    switch (state_) {
      case State::Text:
        if (b == 0x1B) {
          state_ = State::Esc;
        } else if (b == '\r') {
          col_ = 0;
        } else if (b == '\n') {
          // A line feed keeps the column, and in the last row it stays there without scrolling.
          row_ = std::min(row_ + 1, rows_ - 1);
        } else if (b >= 0x20) {
          Utf8(b);
        }
        return;
      case State::Esc:
        if (b == '[') {
          state_ = State::Csi;
          seq_.clear();
        } else if (b == '_' || b == 'P' || b == ']') {
          state_ = State::Str;
          strKind_ = static_cast<char>(b);
          seq_.clear();
        } else {
          // The byte after ESC is swallowed with it, so ESC 7 prints nothing.
          state_ = State::Text;
        }
        return;
      case State::Csi:
        if (b == 0x1B) {
          state_ = State::Esc;  // a sequence cut off by another
        } else if (b >= 0x40 && b <= 0x7E) {
          Csi(static_cast<char>(b));
          state_ = State::Text;
        } else {
          seq_ += static_cast<char>(b);
        }
        return;
      case State::Str:
        if (b == 0x1B) {
          state_ = State::StrEsc;
        } else if (b == 0x07 && strKind_ == ']') {
          state_ = State::Text;
        } else {
          seq_ += static_cast<char>(b);
        }
        return;
      case State::StrEsc:
        if (b == '\\') {
          if (strKind_ == '_' && !seq_.empty() && seq_[0] == 'G') kitty_.push_back(seq_.substr(1));
          state_ = State::Text;
        } else {
          // The ESC did not end the string but starts a new sequence, and the string is discarded.
          // The state must change before the byte is handled again, or this call would recurse
          // without end.
          state_ = State::Esc;
          Byte(b);
        }
        return;
    }
  }

  void Utf8(unsigned char b) {
    if (b < 0x80) {
      Put(b);
    } else if (b >= 0xC0) {
      // U+2580 arrives as E2 96 80: two bytes are left and the mask 0x0F keeps 0x2; the next bytes
      // make it 0x96, then 0x2580, which is put.
      utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      utf8_ = b & (0x3F >> utf8Left_);
    } else if (utf8Left_ > 0) {
      utf8_ = (utf8_ << 6) | (b & 0x3F);
      if (--utf8Left_ == 0) Put(utf8_);
    }
  }

  void Put(char32_t ch) {
    if (col_ >= cols_ || row_ >= rows_) return;
    VtCell& c = cells_[static_cast<std::size_t>(row_) * cols_ + col_];
    c.ch = ch;
    // Reverse is applied as the cell is stored; fg_ and bg_ keep what SGR set, so code 27 needs to
    // restore nothing.
    c.fg = reverse_ ? bg_ : fg_;
    c.bg = reverse_ ? fg_ : bg_;
    if (col_ < cols_ - 1) ++col_;  // no autowrap: the last column is overwritten
  }

  // The list always has at least one entry, which is why Csi reads p[0] unchecked. Missing numbers
  // become 0: "" gives {0}, making ESC [m a reset, and "?1049" gives {1049}.
  std::vector<int> Params() const {
    std::vector<int> p;
    int v = 0;
    bool any = false;
    for (char c : seq_) {
      if (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        any = true;
      } else if (c == ';') {
        p.push_back(any ? v : 0);
        v = 0;
        any = false;
      }
    }
    p.push_back(any ? v : 0);
    return p;
  }

  void Csi(char final) {
    const bool priv = !seq_.empty() && seq_[0] == '?';
    const std::vector<int> p = Params();
    if (priv && (final == 'h' || final == 'l')) {
      if (p[0] == 1049) {
        // There is no second buffer: entering and leaving both clear the cells, and the earlier
        // text does not come back.
        alternate_ = final == 'h';
        Clear();
      }
      if (p[0] == 2026 && final == 'l') ++synced_;
      return;
    }
    switch (final) {
      case 'H':
        // Positions are sent from 1 and kept from 0, with a missing or zero one read as 1: "5;10"
        // goes to row 4, column 9. Clamping lets 999;999 reach the last cell.
        row_ = std::clamp((p.size() > 0 && p[0] ? p[0] : 1) - 1, 0, rows_ - 1);
        col_ = std::clamp((p.size() > 1 && p[1] ? p[1] : 1) - 1, 0, cols_ - 1);
        break;
      case 'J':
        if (p[0] == 2) Clear();
        break;
      case 'K':
        if (p[0] == 2)
          for (int c = 0; c < cols_; ++c) cells_[static_cast<std::size_t>(row_) * cols_ + c] = VtCell{};
        break;
      case 'm':
        // One colour can use several entries, so the index skips them: in "48;2;10;20;7;1" the 7
        // is blue, and without the skip it would switch reverse on.
        for (std::size_t i = 0; i < p.size(); ++i) {
          const int v = p[i];
          if (v == 0) {
            fg_ = {255, 255, 255}, bg_ = {0, 0, 0}, reverse_ = false;
          } else if (v == 7) {
            reverse_ = true;
          } else if (v == 27) {
            reverse_ = false;
          } else if (v == 39) {
            fg_ = {255, 255, 255};
          } else if (v == 49) {
            bg_ = {0, 0, 0};
          } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            (v == 38 ? fg_ : bg_) = {p[i + 2], p[i + 3], p[i + 4]};
            i += 4;
          } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (v == 38 ? fg_ : bg_) = Palette256(p[i + 2]);
            i += 2;
          } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            // The bright codes are the upper eight of the sixteen: 31 takes index 1, 91 index 9.
            fg_ = Palette256(v >= 90 ? v - 90 + 8 : v - 30);
          } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
            bg_ = Palette256(v >= 100 ? v - 100 + 8 : v - 40);
          }
        }
        break;
      default: break;
    }
  }

  int cols_ = 0, rows_ = 0;
  std::vector<VtCell> cells_;
  int col_ = 0, row_ = 0;
  Rgb fg_{255, 255, 255}, bg_{0, 0, 0};
  bool reverse_ = false;
  bool alternate_ = false;
  State state_ = State::Text;
  std::string seq_;
  char strKind_ = 0;
  int utf8Left_ = 0;
  char32_t utf8_ = 0;
  std::vector<std::string> kitty_;
  std::uint64_t synced_ = 0;
};

// How much of a cell a block symbol covers with the foreground: halves, quadrants, full.
inline double BlockCoverage(char32_t ch) {
  switch (ch) {
    case U' ': return 0.0;
    case U'\u2588': return 1.0;
    case U'\u2580': case U'\u2584': case U'\u258C': case U'\u2590': case U'\u259A': case U'\u259E': return 0.5;
    case U'\u2596': case U'\u2597': case U'\u2598': case U'\u259D': return 0.25;
    case U'\u2599': case U'\u259B': case U'\u259C': case U'\u259F': return 0.75;
    // Negative, so that it cannot be taken for the 0.0 of a space. A cell never written (ch 0)
    // ends here too.
    default: return -1.0;  // not a block symbol
  }
}

}  // namespace host::testing
