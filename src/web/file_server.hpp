#pragma once
// The static-file handler over the read-only file tree compiled into the
// program.
#include <string>
#include <string_view>
#include <vector>

#include "web/http.hpp"

namespace vorl::web {

// One file of the embedded tree.
struct EmbeddedFile {
  std::string_view path;  // "static/style.css"
  std::string_view data;
};

// Serves the embedded files below `dir` ("static/") at the request path
// without its leading slash: content type by extension, ETag with
// If-None-Match / If-Match / If-Range, one byte range ("Accept-Ranges:
// bytes"; several get the whole file), a one-link-per-file listing for the
// folder itself, 404 "404 page not found" otherwise.
Handler fileServer(std::vector<EmbeddedFile> files, std::string dir);

}  // namespace vorl::web
