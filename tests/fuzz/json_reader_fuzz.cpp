// libFuzzer target for the record reader: any input either reads or is refused without a crash, a hang
// or deep recursion, and every value read writes back to a text that reads to the same value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "models/acl.hpp"
#include "models/firmware.hpp"
#include "models/l2_table.hpp"
#include "models/lacp.hpp"
#include "models/lldp.hpp"
#include "models/mirroring.hpp"
#include "models/ntp.hpp"
#include "models/port.hpp"
#include "models/protocol_state.hpp"
#include "models/shared_types.hpp"
#include "models/stp.hpp"
#include "models/user/records.hpp"
#include "models/vlan.hpp"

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

// Every type a request body or a file is read as, so that each typed reader meets arbitrary input.
constexpr std::array targets{
    &read_as<std::vector<models::acl::ACLRule>>,
    &read_as<models::stp::STPConfig>,
    &read_as<std::vector<models::user::Permissions>>,
    &read_as<std::vector<models::user::UserFull>>,
    &read_as<models::mirroring::Mirror>,
    &read_as<models::ntp::NTP>,
    &read_as<models::l2_table::L2Table>,
    &read_as<models::l2_table::L2TableConfig>,
    &read_as<models::lacp::LACPConfig>,
    &read_as<models::lldp::LLDPGlobalConfig>,
    &read_as<models::PortArray<models::port::PhysicalPort>>,
    &read_as<std::vector<models::vlan::VLAN>>,
    &read_as<std::set<std::uint16_t>>,
    &read_as<std::vector<std::uint32_t>>,
    &read_as<std::vector<models::MacAddress>>,
    &read_as<models::firmware::TFTPParams>,
    &read_as<models::user::Auth>,
    &read_as<std::vector<models::user::User>>,
    &read_as<models::user::JWTClaims>,
    &read_as<std::set<std::string>>,
    &read_as<std::uint8_t>,
    &read_as<std::uint16_t>,
    &read_as<std::uint32_t>,
    &read_as<bool>,
    &read_as<std::string>,
    &read_as<std::vector<std::vector<models::ProtocolState>>>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the target type; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  targets[data[0] % targets.size()](text);
  return 0;
}
