#pragma once
// A test helper: one member of a JSON text, found by its path.
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace vorl::mcp {

// The member at a dotted path ("error.code", "result.tools.0.name") of a JSON
// text, as raw JSON; "" when there is none.
inline std::string at(std::string_view doc, std::string_view path) {
  auto v = json::parse(doc);
  if (!v) return "";
  json::Value cur = *v;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view step = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    bool found = false;
    if (cur.kind == json::Kind::Object) {
      for (const json::Member& m : json::members(cur)) {
        if (m.key == step) {
          cur = m.value;
          found = true;
        }
      }
    } else if (cur.kind == json::Kind::Array) {
      const auto items = json::elements(cur);
      const std::size_t i = std::stoul(std::string(step));
      if (i < items.size()) {
        cur = items[i];
        found = true;
      }
    }
    if (!found) return "";
  }
  return std::string(cur.raw);
}

}  // namespace vorl::mcp
