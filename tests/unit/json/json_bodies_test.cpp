// Every line of the shared body vectors: a body read as its target type through the body extractor
// answers the exact status and text, or the value written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/json_body.hpp"
#include "models/acl.hpp"
#include "models/firmware.hpp"
#include "models/l2_table.hpp"
#include "models/lacp.hpp"
#include "models/lldp.hpp"
#include "models/mirroring.hpp"
#include "models/ntp.hpp"
#include "models/port.hpp"
#include "models/protocol_state.hpp"
#include "models/stp.hpp"
#include "models/user/records.hpp"
#include "models/vlan.hpp"

namespace ostrel::json {
namespace {

struct BodyVector {
  std::string target;
  std::optional<std::string> body;
  std::optional<std::string> body_hex;
  std::uint16_t status = 0;
  std::optional<std::string> text;
  std::optional<std::string> value;
};

constexpr auto describe(Tag<BodyVector>) {
  return record<BodyVector>("BodyVector", field("target", &BodyVector::target), field("body", &BodyVector::body),
                            field("body_hex", &BodyVector::body_hex), field("status", &BodyVector::status),
                            field("text", &BodyVector::text), field("value", &BodyVector::value));
}

struct Outcome {
  unsigned status;
  std::string text;  // the refusal, or the value written back
};

template <class T>
Outcome read_as(const std::string& body) {
  http::Request request;
  request.headers.add("content-type", "application/json");
  request.body = body;
  const auto value = http::json_body<T>(request);
  if (!value) return {value.error().status, value.error().body};
  return {200, write_compact(*value).value()};
}

using Target = std::function<Outcome(const std::string&)>;

const std::map<std::string, Target>& targets() {
  using namespace models;
  static const std::map<std::string, Target> table{
      {"ports", read_as<PortArray<port::PhysicalPort>>},
      {"vlans", read_as<std::vector<vlan::VLAN>>},
      {"vlanids", read_as<std::set<std::uint16_t>>},
      {"stp", read_as<stp::STPConfig>},
      {"lacp", read_as<lacp::LACPConfig>},
      {"lldp", read_as<lldp::LLDPGlobalConfig>},
      {"acl", read_as<std::vector<acl::ACLRule>>},
      {"u32list", read_as<std::vector<std::uint32_t>>},
      {"l2", read_as<l2_table::L2Table>},
      {"l2cfg", read_as<l2_table::L2TableConfig>},
      {"macs", read_as<std::vector<MacAddress>>},
      {"mirror", read_as<mirroring::Mirror>},
      {"ntp", read_as<ntp::NTP>},
      {"tftp", read_as<firmware::TFTPParams>},
      {"perms", read_as<std::vector<user::Permissions>>},
      {"strset", read_as<std::set<std::string>>},
      {"auth", read_as<user::Auth>},
      {"user", read_as<user::User>},
      {"u8", read_as<std::uint8_t>},
      {"u16", read_as<std::uint16_t>},
      {"u32", read_as<std::uint32_t>},
      {"bool", read_as<bool>},
      {"string", read_as<std::string>},
      {"pstate", read_as<ProtocolState>},
  };
  return table;
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

struct NumberedVector {
  std::size_t line;
  BodyVector vector;
};

std::vector<NumberedVector> load_vectors() {
  std::ifstream file(OSTREL_SHARED_DIR "/testdata/json-bodies.jsonl");
  std::vector<NumberedVector> vectors;
  std::string line;
  for (std::size_t number = 1; std::getline(file, line); ++number) {
    if (line.empty()) continue;
    auto vector = read_strict<BodyVector>(line);
    if (!vector) {
      ADD_FAILURE() << "line " << number << ": " << vector.error().text();
      continue;
    }
    vectors.push_back({number, std::move(*vector)});
  }
  return vectors;
}

TEST(JsonBodies, EveryVectorAnswersExactly) {
  const auto vectors = load_vectors();
  ASSERT_GT(vectors.size(), 300u) << "the vector file was not found or is short";
  for (const auto& [line, vector] : vectors) {
    const auto target = targets().find(vector.target);
    ASSERT_NE(target, targets().end()) << "line " << line << ": unknown target " << vector.target;
    const std::string body = vector.body ? *vector.body : from_hex(vector.body_hex.value_or(""));
    const auto outcome = target->second(body);
    EXPECT_EQ(outcome.status, vector.status) << "line " << line << ": " << body.substr(0, 200);
    EXPECT_EQ(outcome.text, vector.status == 200 ? vector.value.value_or("") : vector.text.value_or(""))
        << "line " << line << ": " << body.substr(0, 200);
  }
}

}  // namespace
}  // namespace ostrel::json
