#include "http/request.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ostrel::http {
namespace {

struct TargetCase {
  std::string target;
  std::string path;
  std::string query;
  friend void PrintTo(const TargetCase& target_case, std::ostream* out) { *out << target_case.target; }
};

class RequestTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTarget, SplitsPathAndQueryAndKeepsTheUriAsReceived) {
  Request request;
  request.set_target(GetParam().target, GetParam().target);
  EXPECT_EQ(request.path, GetParam().path);
  EXPECT_EQ(request.query, GetParam().query);
  EXPECT_EQ(request.uri, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RequestTarget,
    ::testing::Values(TargetCase{"/api/v1/ports", "/api/v1/ports", ""},
                      TargetCase{"/api/v1/ports?unit=0&x", "/api/v1/ports", "unit=0&x"},
                      TargetCase{"/a?b?c", "/a", "b?c"},
                      TargetCase{"/", "/", ""},
                      TargetCase{"*", "*", ""},
                      TargetCase{"https://switch.local/index.html", "/index.html", ""},
                      TargetCase{"http://10.0.0.1:3000/api/v1/ports?unit=0", "/api/v1/ports", "unit=0"},
                      TargetCase{"HTTPS://user@host/x", "/x", ""},
                      TargetCase{"https://host", "/", ""},
                      TargetCase{"https://host?q=1", "/", "q=1"},
                      TargetCase{"/files/https://host/x", "/files/https://host/x", ""},
                      TargetCase{"1https://host/x", "1https://host/x", ""}));

TEST(RequestTarget, KeepsTheDisplayUriApartFromTheTarget) {
  Request request;
  request.set_target("/hello?x=1", "https://switch.local/hello?x=1");
  EXPECT_EQ(request.path, "/hello");
  EXPECT_EQ(request.query, "x=1");
  EXPECT_EQ(request.uri, "https://switch.local/hello?x=1");
}

}  // namespace
}  // namespace ostrel::http
