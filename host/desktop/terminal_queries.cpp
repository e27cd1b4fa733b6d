#include "host/desktop/terminal_queries.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace host {

namespace {

constexpr char kEsc = '\x1b';
// Answers are short: a longer "answer" is something else (a key and what was typed after it).
constexpr std::size_t kMaxAnswer = 4096;
// A control sequence: one that keys could send, and one with a private marker (a report).
constexpr std::size_t kMaxKey = 32, kMaxReport = 256;

// The numbers of a control sequence's parameters, "?2;0;720;520" -> 2, 0, 720, 520.
std::vector<int> Numbers(std::string_view params) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = std::min(v * 10 + (c - '0'), 1 << 20);
      any = true;
    } else if (c == ';' || c == ':') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  if (any || !out.empty()) out.push_back(any ? v : 0);
  return out;
}

// Final bytes of the control sequences that keys send (cursor keys, F1-F4, the editing keys,
// Shift+Tab).
bool KeyFinal(char f) {
  switch (f) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
    case 'P': case 'Q': case 'R': case 'S': case '~': case 'Z':
      return true;
    default:
      return false;
  }
}

void Read(std::string_view seq, TerminalAnswers* a) {
  if (seq.size() >= 3 && seq[1] == '[') {
    const char final = seq.back();
    const std::string_view params = seq.substr(2, seq.size() - 3);
    const bool priv = !params.empty() && params[0] == '?';
    const std::vector<int> n = Numbers(params);
    if (final == 'c' && priv) {
      a->answered = true;
      for (std::size_t i = 1; i < n.size(); ++i)
        if (n[i] == 4) a->sixels = true;
    } else if (final == 'S' && priv && n.size() >= 3 && n[1] == 0) {
      if (n[0] == 1) a->colourRegisters = n[2];
      if (n[0] == 2 && n.size() >= 4) a->sixelMaxW = n[2], a->sixelMaxH = n[3];
    } else if (final == 't' && !priv && n.size() >= 3) {
      if (n[0] == 6) a->cellH = n[1], a->cellW = n[2];
      if (n[0] == 4) a->textH = n[1], a->textW = n[2];
    }
    return;
  }
  if (seq.size() >= 4 && seq[1] == '_' && seq[2] == 'G') {
    // ESC _ G i=31;OK ESC \  (an error would say why instead of OK)
    const std::string_view body = seq.substr(3, seq.size() - 5);
    const std::size_t semi = body.find(';');
    if (semi == std::string_view::npos) return;
    const std::string_view control = body.substr(0, semi);
    if (body.substr(semi + 1) == "OK" && control.find("i=31") != std::string_view::npos) a->kitty = true;
  }
}

}  // namespace

long AnswerLength(std::string_view p) {
  if (p.empty() || p[0] != kEsc) return 0;
  if (p.size() < 2) return -1;
  const char kind = p[1];
  if (kind == '[') {
    if (p.size() >= 3 && p[2] == '[') return 0;  // the Linux console's F1..F5
    bool answer = false;
    for (std::size_t i = 2; i < p.size(); ++i) {
      if (i >= (answer ? kMaxReport : kMaxKey)) return 0;
      const auto c = static_cast<unsigned char>(p[i]);
      if (c >= 0x30 && c <= 0x3F) {
        if (i == 2 && c >= '<') answer = true;  // private marker: < = > ?
        continue;
      }
      if (c >= 0x20 && c <= 0x2F) {
        answer = true;  // intermediate bytes: $ in DECRQM's report, ...
        continue;
      }
      if (c >= 0x40 && c <= 0x7E) return answer || !KeyFinal(static_cast<char>(c)) ? static_cast<long>(i + 1) : 0;
      return 0;  // not a control sequence
    }
    return -1;
  }
  if (kind == 'P' || kind == '_' || kind == ']' || kind == '^' || kind == 'X') {
    for (std::size_t i = 2; i < p.size() && i < kMaxAnswer; ++i) {
      if (p[i] == '\a' && kind == ']') return static_cast<long>(i + 1);
      if (p[i] == kEsc) {
        if (i + 1 >= p.size()) return -1;
        return p[i + 1] == '\\' ? static_cast<long>(i + 2) : 0;
      }
    }
    return p.size() < kMaxAnswer ? -1 : 0;
  }
  return 0;
}

std::string TerminalQueries(bool withKitty) {
  std::string q;
  if (withKitty) q += "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";  // a 1x1 picture, tried, never kept
  q += "\x1b[?2;4;0S";  // the largest sixel picture
  q += "\x1b[?1;1;0S";  // sixel colour registers
  q += "\x1b[16t";      // cell size in pixels
  q += "\x1b[14t";      // text area in pixels
  q += "\x1b[c";        // device attributes, last
  return q;
}

bool TakeAnswers(std::string* in, TerminalAnswers* a, std::string* typed) {
  std::size_t i = 0;
  while (i < in->size()) {
    if ((*in)[i] != kEsc) {
      *typed += (*in)[i++];
      continue;
    }
    const long n = AnswerLength(std::string_view(*in).substr(i));
    if (n < 0) break;  // the rest has yet to come
    if (n == 0) {
      *typed += (*in)[i++];
      continue;
    }
    const bool wasAnswered = a->answered;
    Read(std::string_view(*in).substr(i, static_cast<std::size_t>(n)), a);
    i += static_cast<std::size_t>(n);
    if (a->answered && !wasAnswered) {
      // The last answer: what follows was typed.
      typed->append(*in, i, std::string::npos);
      in->clear();
      return true;
    }
  }
  in->erase(0, i);
  return a->answered;
}

TerminalAnswers AskTerminal(int outFd, int inFd, bool withKitty, std::chrono::milliseconds timeout, std::string* typed) {
  TerminalAnswers a;
  const std::string q = TerminalQueries(withKitty);
  for (std::size_t done = 0; done < q.size();) {
    const ssize_t w = ::write(outFd, q.data() + done, q.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return a;
    done += static_cast<std::size_t>(w);
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto deadline = start + timeout;
  std::string in;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // An answer under way is waited for a little longer, so that no part of it is taken
      // for keys.
      if (in.empty() || now >= start + 2 * timeout) break;
      deadline = start + 2 * timeout;
    }
    pollfd p{inFd, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(inFd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (TakeAnswers(&in, &a, typed)) break;
  }
  return a;  // an answer cut off by the timeout is dropped
}

}  // namespace host
