// A request's client that has gone, or is there, for good: for the tests of work dropped for gone clients.
#pragma once

#include "http/client_presence.hpp"

namespace ostrel::http {

class FixedPresence final : public ClientPresence {
 public:
  explicit FixedPresence(bool gone) : gone_(gone) {}
  [[nodiscard]] bool gone() const noexcept override { return gone_; }

 private:
  bool gone_;
};

}  // namespace ostrel::http
