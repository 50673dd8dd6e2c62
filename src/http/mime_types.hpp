// The content type of a served file, guessed from its extension.
#pragma once

#include <string_view>

namespace ostrel::http {

// By the extension of the file name's last component, without regard to case; "application/octet-stream"
// when there is none or it is unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view file_name);

}  // namespace ostrel::http
