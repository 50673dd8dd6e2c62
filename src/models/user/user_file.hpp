// Where the users file lies.
#pragma once

#include <string>

namespace ostrel::models::user {

// $USERS as it is (an empty value included) when set and valid UTF-8, otherwise "users.json" beside the
// executable. Worked out anew at every call.
[[nodiscard]] std::string user_file();

}  // namespace ostrel::models::user
