#include "http/request.hpp"

namespace ostrel::http {

void Request::set_target(std::string_view target, std::string_view display_uri) {
  const auto question = target.find('?');
  path.assign(target.substr(0, question));
  query.assign(question == std::string_view::npos ? std::string_view{} : target.substr(question + 1));
  uri.assign(display_uri);
}

}  // namespace ostrel::http
