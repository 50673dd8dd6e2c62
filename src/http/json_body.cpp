#include "http/json_body.hpp"

namespace ostrel::http {

Response refuse_json_body(const json::ReadError& error) {
  if (error.kind == json::ErrorKind::Syntax) {
    return reject(400, "json_syntax_error", "Failed to parse the request body as JSON: " + error.text());
  }
  return reject(422, "json_data_error", "Failed to deserialize the JSON body into the target type: " + error.text());
}

Response refuse_json_answer(json::WriteError error) {
  return Response::text(500, std::string(json::to_string(error)));
}

}  // namespace ostrel::http
