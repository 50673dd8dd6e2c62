// What the code under test asks of the datastore: its reads, its staging calls and applies in order, recorded by
// wrapping the sysrepo client functions at link time (-Wl,--wrap, see CMakeLists.txt), and reads made to
// fail on chosen paths. Everything else passes through to the datastore.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::test::datastore_calls {

// "set <path> = <value>", "delete <path>", "apply", in call order.
[[nodiscard]] std::vector<std::string> staged();
// The paths of the reads (sr_get_item, sr_get_items), in call order.
[[nodiscard]] std::vector<std::string> reads();
void clear();

// Reads (sr_get_item, sr_get_items) of a path for which `fails` answers a nonzero code answer that code.
void fail_reads(std::function<int(std::string_view path)> fails);

// Recording and failures end with the scope.
class Scope {
 public:
  Scope() { clear(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    fail_reads({});
    clear();
  }
};

}  // namespace ostrel::test::datastore_calls
