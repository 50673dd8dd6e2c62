#include "models/lacp.hpp"

#include <array>

namespace ostrel::models::lacp {
namespace {

// The mask bit of each Algorithm, indexed by its number.
constexpr std::array<std::uint16_t, 11> mask_bits{0x000, 0x001, 0x002, 0x004, 0x008, 0x010,
                                                  0x020, 0x040, 0x080, 0x100, 0x200};
constexpr unsigned known_bits = 10;

}  // namespace

std::uint32_t LACPConfig::from_ostrel_algorithm_params(std::set<Algorithm> algorithms) {
  std::uint32_t mask = mask_bits[static_cast<std::size_t>(Algorithm::SrcPhyPort)];
  for (const auto algorithm : algorithms) {
    // A backend may cast a chip number into the enumeration; a value beyond the table names no bit.
    const auto index = static_cast<std::size_t>(algorithm);
    if (index < mask_bits.size()) mask |= mask_bits[index];
  }
  return mask;
}

std::set<Algorithm> LACPConfig::from_rtk_mask(std::uint32_t mask) {
  std::set<Algorithm> algorithms;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((mask & (std::uint32_t{1} << bit)) == 0) continue;
    algorithms.insert(bit < known_bits ? static_cast<Algorithm>(bit + 1) : Algorithm::NonExistant);
  }
  return algorithms;
}

}  // namespace ostrel::models::lacp
