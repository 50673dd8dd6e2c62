// HTTP/1.1 on one TLS connection: each request is read whole, answered, and only then is the next
// one read.
#pragma once

#include <memory>
#include <string_view>

#include "http/service.hpp"

namespace ostrel::http {

class BodyBudget;
struct TlsConnection;

// Serves the connection until it closes. `received` holds the bytes already read from it; the bodies
// of its requests take their memory from `budget`, which outlives the connection.
void serve_http1(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service,
                 BodyBudget& budget);

}  // namespace ostrel::http
