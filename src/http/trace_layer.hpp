// The request trace: a span "req" around all processing of a request, a DEBUG event when it arrives,
// and the response (and, for a server error, the failure) logged once the response is ready.
#pragma once

#include "http/service.hpp"

namespace ostrel::http {

[[nodiscard]] ServicePtr with_request_trace(ServicePtr inner);

}  // namespace ostrel::http
