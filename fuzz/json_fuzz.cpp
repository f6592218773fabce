// Parses arbitrary bytes as JSON; for every value that parses, walks it whole
// (members, elements, every string and key decoded, integers converted) and
// checks that decoded text is valid UTF-8 and that the single-pass member
// listing agrees with the walker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

#include "common/text.hpp"

namespace {

bool validUtf8(std::string_view s) { return vorl::text::toValidUtf8(s) == s; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorl::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  std::vector<RawMember> raw;
  auto v2 = parseMembers(text, raw);
  check(v.has_value() == v2.has_value());
  if (!v) {
    check(!v.error().message().empty() && v.error().message().find('\n') == std::string::npos);
    return 0;
  }
  check(v->raw == v2->raw && v->kind == v2->kind);
  std::vector<Value> todo{*v};
  while (!todo.empty()) {
    Value cur = todo.back();
    todo.pop_back();
    switch (cur.kind) {
      case Kind::String: check(validUtf8(decodeString(cur))); break;
      case Kind::Number: (void)toInt64(cur); break;
      case Kind::Array:
        for (Value e : elements(cur)) todo.push_back(e);
        break;
      case Kind::Object: {
        auto ms = members(cur);
        std::vector<RawMember> rm;
        rawMembers(cur, rm);
        check(rm.size() == ms.size());
        for (std::size_t i = 0; i < ms.size(); ++i) {
          check(validUtf8(ms[i].key));
          check(rm[i].value.raw == ms[i].value.raw);
          todo.push_back(ms[i].value);
        }
        if (cur.raw.data() == v->raw.data()) {
          check(raw.size() == ms.size());
          for (std::size_t i = 0; i < ms.size(); ++i) check(raw[i].value.raw == ms[i].value.raw);
        }
        break;
      }
      default: break;
    }
  }
  return 0;
}
