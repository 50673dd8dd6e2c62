// What the protocol sessions hand each request to: a service answers through a responder, possibly
// later and on another thread (static files are read on the blocking pool). The responder is called
// exactly once.
#pragma once

#include <functional>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"

namespace ostrel::http {

using Responder = std::function<void(Response)>;

class Service {
 public:
  virtual ~Service() = default;
  virtual void call(Request request, Responder respond) const = 0;
};

using ServicePtr = std::shared_ptr<const Service>;

}  // namespace ostrel::http
