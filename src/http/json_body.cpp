#include "http/json_body.hpp"

#include "logging.hpp"

namespace ostrel::http {
namespace {

constexpr std::string_view log_target = "ostrel::http::json_body";

}  // namespace

Response refuse_json_body(const json::ReadError& error) {
  const bool syntax = error.kind == json::ErrorKind::Syntax;
  const unsigned status = syntax ? 400 : 422;
  const std::string_view kind = syntax ? "json_syntax_error" : "json_data_error";
  // The message stays out of the log: it can echo what the client sent, a password among it.
  logging::trace(log_target, "rejecting request",
                 {logging::Field::display("status", std::to_string(status)),
                  logging::Field::display("rejection_type", std::string(kind))});
  const std::string_view prefix = syntax ? "Failed to parse the request body as JSON: "
                                         : "Failed to deserialize the JSON body into the target type: ";
  return Response::text(status, std::string(prefix) + error.text());
}

Response refuse_json_answer(json::WriteError error) {
  return Response::text(500, std::string(json::to_string(error)));
}

}  // namespace ostrel::http
