#pragma once
// Prompts and reasoning written as Markdown, rendered for a page: CommonMark
// with tables, strikethrough and autolinks, read by md4c. Nothing of the text
// becomes markup on its own: raw HTML in it is shown as text, every element
// comes from the renderer's own literals, and a link keeps its address only
// when it is relative or http(s); any other (javascript:, data:, ...) is
// dropped and its text shown plain. Images are not loaded: their
// description links to them under the same rule.
#include <optional>
#include <string>
#include <string_view>

#include "web/html.hpp"

namespace vorl::web {

// Writes `text` rendered as Markdown.
void writeMarkdown(Html& h, std::string_view text);

// The address a link of a note may have: `href` without the white space and
// control bytes a browser would drop from it, when it names no scheme or
// http or https; nullopt otherwise.
std::optional<std::string> safeHref(std::string_view href);

}  // namespace vorl::web
