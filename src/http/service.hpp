// What the protocol sessions hand each request to: a service answers through a responder, possibly
// later and on another thread (a static file the caches do not hold is read on the blocking pool).
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "http/request.hpp"
#include "http/response.hpp"
#include "unique_function.hpp"

namespace ostrel::http {

// How a request is answered: once, from any thread. Move-only, so that it may own the connection the
// answer goes to; a small callable is held in place, so that passing a request through the layers
// allocates nothing. A responder is empty once it has answered, and calling it again does nothing. One
// that goes without answering (the service threw, or dropped it) answers 500 as it goes: a request left
// unanswered would hang an HTTP/2 stream or an HTTP/1.1 connection.
class Responder {
 public:
  Responder() noexcept = default;

  template <typename Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, Responder> &&
             std::is_invocable_v<std::decay_t<Callable>&, Response>)
  Responder(Callable&& answer)  // NOLINT(google-explicit-constructor): services are called with lambdas
      : answer_(std::forward<Callable>(answer)) {}

  Responder(Responder&& other) noexcept = default;
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      answer_ = std::move(other.answer_);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  // Whether it has yet to answer.
  explicit operator bool() const noexcept { return static_cast<bool>(answer_); }

  void operator()(Response response) {
    if (!answer_) return;
    auto answer = std::move(answer_);
    answer(std::move(response));
  }

 private:
  void drop() noexcept {
    if (!answer_) return;
    try {
      (*this)(Response::empty(500));
    } catch (...) {
      // Nothing else can answer.
    }
  }

  UniqueFunction<void(Response)> answer_;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual void call(Request request, Responder respond) const = 0;

  // The answer to a request whose head alone decides that it is refused (no such route, a refusal by
  // a layer, such as a missing or bad token, a method its path lacks), asked by a session that has the
  // head of a request whose body is still to come: the request is then answered at once and its body
  // never held. None when its answer may depend on more; the request may have gained extensions.
  [[nodiscard]] virtual std::optional<Response> refusal_by_head(Request& /*request*/) const { return std::nullopt; }
};

using ServicePtr = std::shared_ptr<const Service>;

// How the protocol sessions call a service: a handler that throws (out of memory, say) must not take
// the worker along. Its responder, dropped unanswered as the call unwinds, has answered 500 with an
// empty body, unless it answered before throwing; the connection goes on.
inline void call_answering_throws(const Service& service, Request request, Responder respond) noexcept {
  try {
    service.call(std::move(request), std::move(respond));
  } catch (...) {
    // Answered as the responder went.
  }
}

}  // namespace ostrel::http
