// Everything a request can change on the simulated platform, taken whole, so that a test can show that
// a refused request changed nothing: the chip simulator's call log, the running datastore, the
// sandbox's /etc/lldpd.conf, the calls of the device-service fakes and the users file.
#pragma once

#include <string>
#include <vector>

#include "api_harness.hpp"
#include "device_sandbox.hpp"

namespace ostrel::test {

struct SystemState {
  std::string chip_calls;
  std::string datastore;
  std::string lldpd_conf;
  std::string device_calls;
  std::string users_file;

  // Inside both sandboxes, of the daemon that `api` runs.
  [[nodiscard]] static SystemState take(const ApiDaemon& api, const DeviceSandbox& sandbox);
};

// The names of the parts that differ ("chip calls", "datastore", ...); empty when nothing changed.
[[nodiscard]] std::vector<std::string> changed_parts(const SystemState& before, const SystemState& after);

}  // namespace ostrel::test
