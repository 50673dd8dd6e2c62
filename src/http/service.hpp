// What the protocol sessions hand each request to: a service answers through a responder, possibly
// later and on another thread (a static file the caches do not hold is read on the blocking pool). The
// responder is called exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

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

// How the protocol sessions call a service: a handler that throws (out of memory, say) must not leave
// its request unanswered, which would hang an HTTP/2 stream or drop an HTTP/1.1 connection. It is
// answered 500 with an empty body, unless it answered before throwing; the connection goes on.
inline void call_answering_throws(const Service& service, Request request, Responder respond) {
  struct Once {
    explicit Once(Responder inner) : respond(std::move(inner)) {}
    void operator()(Response response) {
      if (!answered.test_and_set()) respond(std::move(response));
    }
    std::atomic_flag answered;  // clear from the start since C++20
    Responder respond;
  };
  const auto once = std::make_shared<Once>(std::move(respond));
  try {
    service.call(std::move(request), [once](Response response) { (*once)(std::move(response)); });
  } catch (...) {
    (*once)(Response::empty(500));
  }
}

}  // namespace ostrel::http
