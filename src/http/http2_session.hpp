// HTTP/2 on one TLS connection: the streams' handlers run in parallel on the workers while the
// protocol state stays on the connection's strand.
#pragma once

#include <memory>
#include <string_view>

#include "http/service.hpp"

namespace ostrel::http {

class BodyBudget;
struct TlsConnection;

// Serves the connection until it closes. `received` holds the bytes already read from it (the client
// connection preface among them, when it was sniffed); the bodies of its streams take their memory
// from `budget`, which outlives the connection.
void serve_http2(std::shared_ptr<TlsConnection> connection, std::string_view received, ServicePtr service,
                 BodyBudget& budget);

}  // namespace ostrel::http
