// Boost's assertions in the fuzz build (BOOST_ENABLE_ASSERT_HANDLER): each one that fails ends the run,
// but one that Boost 1.74's HTTP parser states too strictly. Its chunk parser asserts that at least 5
// bytes are buffered when it comes back to a last chunk ("0\r\n") that waited for more input, while 3 or
// 4 are possible when that chunk is the body's first; the code after it handles them (it asks for more
// input), and Beast has since relaxed the assertion to exactly that. A client that sends an empty
// chunked body in small pieces gets there.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed(char const* expression, char const* function, char const* file, long line) {
  if (std::strcmp(expression, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header") != nullptr) return;
  std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s\n", file, line, function, expression);
  std::abort();
}

void assertion_failed_msg(char const* expression, char const* message, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s (%s)\n", file, line, function, expression, message);
  std::abort();
}

}  // namespace boost
