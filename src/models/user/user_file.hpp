// Where the users file lies.
#pragma once

#include <string_view>

namespace ostrel::models::user {

// $USERS as it is (an empty value included) when set and valid UTF-8, otherwise "users.json" beside the
// executable. Worked out anew at every call; the text lasts until the environment is changed.
[[nodiscard]] std::string_view user_file();

}  // namespace ostrel::models::user
