// Every line of the body vectors (tests/data): a body read as its target type through the body extractor
// answers the exact status and text, or the value written back. The lines are decoded by a small
// decoder of their own, not by the reader under test, so that a fault in the reader's escapes cannot
// hide in both a body and its expected answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// A vector line: one flat JSON object whose values are strings or unsigned integers, decoded into
// its members (a number as its digits). Nothing else is accepted.
class VectorLine {
 public:
  using Members = std::map<std::string, std::string>;

  static std::optional<Members> decode(std::string_view line) { return VectorLine(line).object(); }

 private:
  explicit VectorLine(std::string_view text) : text_(text) {}

  std::optional<Members> object() {
    Members members;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        auto key = string();
        if (!key || !take(':')) return std::nullopt;
        auto value = next_is('"') ? string() : digits();
        if (!value || !members.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_blanks();
    if (at_ != text_.size()) return std::nullopt;
    return members;
  }

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }

  bool next_is(char c) {
    skip_blanks();
    return at_ < text_.size() && text_[at_] == c;
  }

  bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }

  std::optional<std::string> digits() {
    const auto start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  std::optional<std::uint32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text_.substr(at_, 4)) {
      const auto digit = std::string_view("0123456789abcdefABCDEF").find(c);
      if (digit == std::string_view::npos) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit < 16 ? digit : digit - 6);
    }
    at_ += 4;
    return value;
  }

  // A \u escape after its "\u": one code point, from a surrogate pair when it takes two escapes.
  std::optional<std::uint32_t> code_point() {
    const auto first = hex4();
    if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) return std::nullopt;
    if (*first < 0xD800 || *first > 0xDBFF) return first;
    if (text_.substr(at_, 2) != "\\u") return std::nullopt;
    at_ += 2;
    const auto second = hex4();
    if (!second || *second < 0xDC00 || *second > 0xDFFF) return std::nullopt;
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    const auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    if (code < 0x80) {
      byte(code);
    } else if (code < 0x800) {
      byte(0xC0 | (code >> 6));
      byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      byte(0xE0 | (code >> 12));
      byte(0x80 | ((code >> 6) & 0x3F));
      byte(0x80 | (code & 0x3F));
    } else {
      byte(0xF0 | (code >> 18));
      byte(0x80 | ((code >> 12) & 0x3F));
      byte(0x80 | ((code >> 6) & 0x3F));
      byte(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ == text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      const auto simple = std::string_view("\"\\/bfnrt").find(escape);
      if (simple != std::string_view::npos) {
        out.push_back("\"\\/\b\f\n\r\t"[simple]);
      } else if (escape == 'u') {
        const auto code = code_point();
        if (!code) return std::nullopt;
        append_utf8(out, *code);
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

TEST(VectorLine, DecodesEscapesToTheirBytes) {
  struct Case {
    std::string line;
    std::optional<VectorLine::Members> members;
  };
  const Case cases[] = {
      {R"({"target": "u8", "status": 200})", VectorLine::Members{{"target", "u8"}, {"status", "200"}}},
      {R"({"body": "\"\\\/\b\f\n\r\t"})", VectorLine::Members{{"body", "\"\\/\b\f\n\r\t"}}},
      {R"({"body": "\u0000\u001F\u0061\u00e9\u20AC"})",
       VectorLine::Members{{"body", std::string("\0\x1F" "a\xC3\xA9\xE2\x82\xAC", 8)}}},
      {R"({"body": "\ud83d\ude00 \uDBFF\uDFFF"})", VectorLine::Members{{"body", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"}}},
      {R"({"body": "\\u0061"})", VectorLine::Members{{"body", "\\u0061"}}},
      {"{\"body\": \"\xC3\xA9\"}", VectorLine::Members{{"body", "\xC3\xA9"}}},
      {R"({"body": "\ud83d"})", std::nullopt},
      {R"({"body": "\ude00"})", std::nullopt},
      {R"({"body": "\x"})", std::nullopt},
      {R"({"body": "\u00G0"})", std::nullopt},
      {R"({"body": "a", "body": "b"})", std::nullopt},
      {R"({"status": -1})", std::nullopt},
      {R"({"body": "a"} x)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VectorLine::decode(c.line), c.members) << c.line;
}

struct BodyVector {
  std::string target;
  std::string body;
  unsigned status = 0;
  std::string expected;  // the refusal's text, or the value written back
};

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::optional<std::string> member(const VectorLine::Members& members, const std::string& key) {
  const auto found = members.find(key);
  if (found == members.end()) return std::nullopt;
  return found->second;
}

std::optional<BodyVector> body_vector(const VectorLine::Members& members) {
  const auto target = member(members, "target");
  const auto status = member(members, "status");
  if (!target || !status) return std::nullopt;
  BodyVector vector{.target = *target, .status = static_cast<unsigned>(std::stoul(*status))};
  vector.body = member(members, "body").value_or(from_hex(member(members, "body_hex").value_or("")));
  vector.expected = member(members, vector.status == 200 ? "value" : "text").value_or("");
  return vector;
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

// One request body and its exact answer per line (tests/data/README.md).
constexpr const char* kVectorFile = OSTREL_SOURCE_DIR "/tests/data/json-bodies.jsonl";

struct NumberedVector {
  std::size_t line;
  BodyVector vector;
};

std::vector<NumberedVector> load_vectors() {
  std::ifstream file(kVectorFile);
  std::vector<NumberedVector> vectors;
  std::string line;
  for (std::size_t number = 1; std::getline(file, line); ++number) {
    if (line.empty()) continue;
    const auto members = VectorLine::decode(line);
    const auto vector = members ? body_vector(*members) : std::nullopt;
    if (!vector) {
      ADD_FAILURE() << "line " << number << " is not a body vector";
      continue;
    }
    vectors.push_back({number, *vector});
  }
  return vectors;
}

TEST(JsonBodies, EveryVectorAnswersExactly) {
  const auto vectors = load_vectors();
  ASSERT_GT(vectors.size(), 300u) << "the vector file was not found or is short";
  for (const auto& [line, vector] : vectors) {
    const auto target = targets().find(vector.target);
    ASSERT_NE(target, targets().end()) << "line " << line << ": unknown target " << vector.target;
    const auto outcome = target->second(vector.body);
    EXPECT_EQ(outcome.status, vector.status) << "line " << line << ": " << vector.body.substr(0, 200);
    EXPECT_EQ(outcome.text, vector.expected) << "line " << line << ": " << vector.body.substr(0, 200);
  }
}

// The reader under test, given the lines themselves, decodes them as the independent decoder does.
struct LineRecord {
  std::string target;
  std::optional<std::string> body;
  std::optional<std::string> body_hex;
  std::uint16_t status = 0;
  std::optional<std::string> text;
  std::optional<std::string> value;
};

constexpr auto describe(Tag<LineRecord>) {
  return record<LineRecord>("LineRecord", field("target", &LineRecord::target), field("body", &LineRecord::body),
                            field("body_hex", &LineRecord::body_hex), field("status", &LineRecord::status),
                            field("text", &LineRecord::text), field("value", &LineRecord::value));
}

TEST(JsonBodies, TheReaderDecodesEveryLineAsTheIndependentDecoderDoes) {
  std::ifstream file(kVectorFile);
  std::string line;
  std::size_t lines = 0;
  for (std::size_t number = 1; std::getline(file, line); ++number) {
    if (line.empty()) continue;
    ++lines;
    const auto members = VectorLine::decode(line);
    ASSERT_TRUE(members.has_value()) << "line " << number;
    const auto read = read_strict<LineRecord>(line);
    ASSERT_TRUE(read.has_value()) << "line " << number << ": " << read.error().text();
    EXPECT_EQ(read->target, member(*members, "target")) << "line " << number;
    EXPECT_EQ(read->body, member(*members, "body")) << "line " << number;
    EXPECT_EQ(read->body_hex, member(*members, "body_hex")) << "line " << number;
    EXPECT_EQ(std::to_string(read->status), member(*members, "status")) << "line " << number;
    EXPECT_EQ(read->text, member(*members, "text")) << "line " << number;
    EXPECT_EQ(read->value, member(*members, "value")) << "line " << number;
  }
  EXPECT_GT(lines, 300u);
}

}  // namespace
}  // namespace ostrel::json
