// Boost's assertions in the fuzz build (BOOST_ENABLE_ASSERT_HANDLER): each one that fails ends the run
// with its text. Boost 1.74's chunk parser asserts that at least 5 bytes are buffered when it comes back
// to a last chunk ("0\r\n") that waited for more input; the session parses a chunked body only with
// that much buffered, so that this holds too.
#include <cstdio>
#include <cstdlib>

namespace boost {

void assertion_failed(char const* expression, char const* function, char const* file, long line) {
  std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s\n", file, line, function, expression);
  std::abort();
}

void assertion_failed_msg(char const* expression, char const* message, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s (%s)\n", file, line, function, expression, message);
  std::abort();
}

}  // namespace boost
