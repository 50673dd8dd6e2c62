// A successful read allocates only the value path's storage: no "expected ..." text is formatted per
// record or array read. A binary of its own, since it replaces the global operator new to count.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "json/json.hpp"
#include "models/port.hpp"
#include "models/stp.hpp"

namespace {

thread_local std::size_t* allocations = nullptr;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations != nullptr) ++*allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace ostrel::json {
namespace {

// `element` 28 times, comma-separated, in brackets.
std::string port_array_text(const std::string& element) {
  std::string text = "[";
  for (std::size_t i = 0; i < models::port_count; ++i) text += (i == 0 ? "" : ",") + element;
  return text + "]";
}

template <class T>
std::size_t allocations_of_read(const std::string& body) {
  std::size_t count = 0;
  allocations = &count;
  const bool read = read_body<T>(body).has_value();
  allocations = nullptr;
  EXPECT_TRUE(read) << body.substr(0, 200);
  return count;
}

TEST(ReadAllocations, OnlyTheValuePathGrows) {
  struct Case {
    std::string name;
    std::size_t allocations;
  };
  const Case cases[] = {
      {"28 ports as objects",
       allocations_of_read<models::PortArray<models::port::PhysicalPort>>(port_array_text(
           R"({"link_status":"Up","media_type":"Copper","speed":"Auto","mtu_fe":1536,"mtu_ge":9216,"flow_control":"Enable"})"))},
      {"28 ports as arrays", allocations_of_read<models::PortArray<models::port::PhysicalPort>>(
                                 port_array_text(R"(["Down","Fiber",null,null,null,null])"))},
      {"STPConfig",
       allocations_of_read<models::stp::STPConfig>(
           R"({"state":"Enable","version":"RSTP","bridge_priority":32768,"hello_time":2,"forward_delay":15,"max_age":20,"max_hop":20,"transmit_count":6,"ports":)" +
           port_array_text(
               R"({"state":"Enable","path_cost":20000,"path_cost_auto":true,"priority":128,"admin_edge":"Edge","edge_port":false,"bpdu_guard":"Active","point_to_point":"Auto"})") +
           "}")},
  };
  // One allocation per level the path reaches at most (its vector growing), whatever the body's length.
  for (const auto& c : cases) EXPECT_LE(c.allocations, 3u) << c.name;
}

}  // namespace
}  // namespace ostrel::json
