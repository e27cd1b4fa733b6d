#include "platform/pc.h"

#include <memory>

namespace pc {
namespace {

// The machine and what runs on it, made and dropped together.
struct Pc {
  Machine machine;
  VideoBios bios;
  Dos dos;
  explicit Pc(const Config& config) : machine(config), bios(machine), dos(machine, bios) {
    machine.MapRom(std::uint32_t{kVideoRomSeg} << 4, VideoBios::RomImage(), kVideoRomBytes);
    // Power-on self test leaves the card in text mode 3 with a blank screen.
    bios.SetMode(0x03, true);
    machine.StartClock();
  }
};

std::unique_ptr<Pc> g_pc;

}  // namespace

namespace detail {
VideoBios* g_bios = nullptr;
Dos* g_dos = nullptr;
}  // namespace detail

bool Powered() { return g_pc != nullptr; }

Machine& PowerOn(const Config& config) {
  detail::g_current = nullptr;
  detail::g_bios = nullptr;
  detail::g_dos = nullptr;
  g_pc.reset();
  g_pc = std::make_unique<Pc>(config);
  detail::g_current = &g_pc->machine;
  detail::g_bios = &g_pc->bios;
  detail::g_dos = &g_pc->dos;
  return g_pc->machine;
}

}  // namespace pc
