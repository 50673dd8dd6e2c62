// libFuzzer target for the record reader: any input either reads or is refused without a crash, a hang
// or deep recursion, and every value read writes back to a text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "models/acl.hpp"
#include "models/l2_table.hpp"
#include "models/lacp.hpp"
#include "models/lldp.hpp"
#include "models/mirroring.hpp"
#include "models/ntp.hpp"
#include "models/port.hpp"
#include "models/protocol_state.hpp"
#include "models/stp.hpp"
#include "models/user/records.hpp"

namespace {

using namespace ostrel;

template <class T>
void check_round_trip(const T& value) {
  const auto written = json::write_compact(value);
  if (!written) return;  // out of memory
  const auto again = json::read_strict<T>(*written);
  if (!again || json::write_compact(*again) != written) __builtin_trap();
}

template <class T>
void read_as(std::string_view text) {
  if (const auto value = json::read_body<T>(text)) check_round_trip(*value);
  if (const auto value = json::read_strict<T>(text)) check_round_trip(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the target type; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0: read_as<std::vector<models::acl::ACLRule>>(text); break;
    case 1: read_as<models::stp::STPConfig>(text); break;
    case 2: read_as<std::vector<models::user::Permissions>>(text); break;
    case 3: read_as<std::vector<models::user::UserFull>>(text); break;
    case 4: read_as<models::mirroring::Mirror>(text); break;
    case 5: read_as<models::ntp::NTP>(text); break;
    case 6: read_as<models::l2_table::L2Table>(text); break;
    case 7: read_as<models::lacp::LACPConfig>(text); break;
    case 8: read_as<models::lldp::LLDPGlobalConfig>(text); break;
    case 9: read_as<models::PortArray<models::port::PhysicalPort>>(text); break;
    case 10: read_as<std::set<std::string>>(text); break;
    default: read_as<std::vector<std::vector<models::ProtocolState>>>(text); break;
  }
  return 0;
}
