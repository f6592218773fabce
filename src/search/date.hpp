#pragma once
// Whether a text the user gave as a date is one. git reads dates leniently:
// a text it does not understand becomes "now", so `--since foo` would
// silently match nothing. The check here refuses such a text before git
// sees it.
#include <string_view>

#include "common/error.hpp"

namespace vorl::search {

// Accepts what git reads as a date: numeric dates whose parts are in range
// ("2024-05-01", "2024-05-01 14:00:00 +0100", "2024-05-01T14:00Z",
// "01.05.2024", "5/1/2024"), "@<Unix seconds>", and texts made only of
// numbers and the words git's relative dates know ("2 weeks ago",
// "yesterday", "last friday 3pm", "May 1"). Fails with
// "not a date: "<text>"" for anything else, an empty text included.
Status checkDate(std::string_view text);

}  // namespace vorl::search
