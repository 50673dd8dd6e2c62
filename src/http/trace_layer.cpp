#include "http/trace_layer.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "logging.hpp"

namespace ostrel::http {
namespace {

// Deliberately not one of the daemon's targets: "ostrel=info" leaves it out, "debug" shows it.
constexpr std::string_view on_request_target = "trace_layer::on_request";

// The answer's lines, in the request's span.
void log_response(const Response& response, std::chrono::steady_clock::time_point start, const logging::Span& span) {
  const auto entered = span.enter();
  const auto latency = std::chrono::steady_clock::now() - start;
  logging::on_response(response.status, latency, span);
  if (response.status >= 500 && response.status <= 599) {
    logging::on_failure({logging::FailureClass::Kind::StatusCode, response.status, {}}, latency, span);
  }
}

class TraceLayer final : public Service {
 public:
  explicit TraceLayer(ServicePtr inner) : inner_(std::move(inner)) {}

  void call(Request request, Responder respond) const override {
    const auto start = std::chrono::steady_clock::now();
    const auto span = logging::make_span(request);
    const auto entered = span.enter();
    logging::debug(on_request_target, "started processing request");

    // The inner service may answer later, on another thread: the span is entered there again. A handler
    // that throws is answered 500 here, so that its request is logged like any other failure.
    call_answering_throws(*inner_, std::move(request), [span, start, respond = std::move(respond)](Response response) mutable {
      log_response(response, start, span);
      respond(std::move(response));
    });
  }

  // A request refused by its head is logged as any other; one that is not is logged when it is called.
  std::optional<Response> refusal_by_head(Request& request) const override {
    const auto start = std::chrono::steady_clock::now();
    const auto span = logging::make_span(request);
    const auto entered = span.enter();
    auto refusal = inner_->refusal_by_head(request);
    if (refusal) {
      logging::debug(on_request_target, "started processing request");
      log_response(*refusal, start, span);
    }
    return refusal;
  }

 private:
  ServicePtr inner_;
};

}  // namespace

ServicePtr with_request_trace(ServicePtr inner) { return std::make_shared<const TraceLayer>(std::move(inner)); }

}  // namespace ostrel::http
