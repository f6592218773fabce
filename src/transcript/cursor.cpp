// Cursor agent transcripts: JSON Lines of messages {"role", "message":
// {"content": [blocks]}}, between which newer versions write
// {"type": "turn_ended"} lines. Nothing in them names the session, the model
// or the working folder; those come from the hook.
//
// What the user typed is wrapped in <user_query> tags inside a user message;
// the rest of a user message (attached files, the date) is context that the
// editor adds. Newer versions put a <timestamp> tag with the local time,
// to the minute, before the query: the only times the transcript holds.
// Assistant thinking is not kept; where it was, the text is "[REDACTED]".
#include <array>
#include <cstdio>

#include "common/ascii.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

constexpr std::string_view kQueryOpen = "<user_query>";
constexpr std::string_view kQueryClose = "</user_query>";
constexpr std::string_view kTimeOpen = "<timestamp>";
constexpr std::string_view kTimeClose = "</timestamp>";
constexpr std::string_view kRedacted = "[REDACTED]";

struct State {
  Extract ex;
  Times times;
  std::vector<RawMember> line, msg, block;
  std::string key, word;
};

// Reads an unsigned number at the start of s, consuming it.
bool number(std::string_view& s, int& out) {
  std::size_t i = 0;
  out = 0;
  while (i < s.size() && i < 5 && ascii::isDigit(s[i])) out = out * 10 + (s[i++] - '0');
  if (i == 0) return false;
  s.remove_prefix(i);
  return true;
}

bool literal(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

}  // namespace

// "Tuesday, Jul 21, 2026, 1:11 PM (UTC+3)" as RFC 3339
// ("2026-07-21T13:11:00+03:00"); "" when it is not in that form.
std::string cursorTime(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::size_t comma = s.find(", ");
  if (comma == std::string_view::npos) return {};
  s.remove_prefix(comma + 2);
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (s.starts_with(kMonths[i])) month = static_cast<int>(i) + 1;
  }
  if (month == 0) return {};
  s.remove_prefix(3);
  while (!s.empty() && ascii::isAlpha(s[0])) s.remove_prefix(1);  // "July", "Sept"
  int day = 0, year = 0, hour = 0, minute = 0, offH = 0, offM = 0;
  if (!literal(s, " ") || !number(s, day) || !literal(s, ", ") || !number(s, year) || !literal(s, ", ") ||
      !number(s, hour) || !literal(s, ":") || !number(s, minute) || !literal(s, " ")) {
    return {};
  }
  if (literal(s, "PM")) {
    if (hour != 12) hour += 12;
  } else if (literal(s, "AM")) {
    if (hour == 12) hour = 0;
  } else {
    return {};
  }
  char sign = '+';
  if (!literal(s, " (UTC")) return {};
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0];
    s.remove_prefix(1);
    if (!number(s, offH)) return {};
    if (literal(s, ":") && !number(s, offM)) return {};
  }
  if (!literal(s, ")") || !s.empty()) return {};
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || offH > 23 || offM > 59 || year > 9999) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:00%c%02d:%02d", year, month, day, hour, minute, sign, offH,
                offM);
  return buf;
}

namespace {

// The text blocks of a message's content, in order (a string content is one
// block).
std::vector<std::string> textBlocks(Value msg, State& st) {
  std::vector<std::string> out;
  if (msg.kind != Kind::Object) return out;
  json::rawMembers(msg, st.msg);
  Value content{Kind::Null, {}};
  for (const RawMember& m : st.msg) {
    if (ascii::iequals(keyOf(m, st.key), "content")) content = m.value;
  }
  if (content.kind == Kind::String) {
    out.push_back(json::decodeString(content));
    return out;
  }
  if (content.kind != Kind::Array) return out;
  for (Value el : json::elements(content)) {
    if (el.kind != Kind::Object) continue;
    json::rawMembers(el, st.block);
    Value type{Kind::Null, {}}, text{Kind::Null, {}};
    for (const RawMember& m : st.block) {
      std::string_view k = keyOf(m, st.key);
      if (k == "type") {
        type = m.value;
      } else if (k == "text") {
        text = m.value;
      }
    }
    if (equalsDecoded(type, "text", st.word) && text.kind == Kind::String) out.push_back(json::decodeString(text));
  }
  return out;
}

// The queries of a user message's text; without <user_query> tags, the text
// itself unless it opens with a tag (context the editor attached).
void userPrompts(std::string text, State& st) {
  for (std::size_t at = text.find(kTimeOpen); at != std::string::npos; at = text.find(kTimeOpen, at)) {
    std::size_t end = text.find(kTimeClose, at);
    if (end == std::string::npos) break;
    std::string_view inner = std::string_view(text).substr(at + kTimeOpen.size(), end - at - kTimeOpen.size());
    st.times.see(cursorTime(text::trimSpace(inner)));
    text.erase(at, end + kTimeClose.size() - at);
  }
  bool tagged = false;
  for (std::size_t at = text.find(kQueryOpen); at != std::string::npos; at = text.find(kQueryOpen, at)) {
    tagged = true;
    std::size_t from = at + kQueryOpen.size();
    std::size_t end = text.find(kQueryClose, from);
    std::string q = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    trimInPlace(q);
    if (!q.empty()) st.ex.Prompts.push_back(std::move(q));
    if (end == std::string::npos) break;
    at = end;
  }
  if (tagged) return;
  trimInPlace(text);
  if (!text.empty() && !text.starts_with('<')) st.ex.Prompts.push_back(std::move(text));
}

void processRecord(State& st) {
  Value role{Kind::Null, {}}, msg{Kind::Null, {}};
  for (const RawMember& m : st.line) {
    std::string_view k = keyOf(m, st.key);
    if (k == "role") {
      role = m.value;
    } else if (k == "message") {
      msg = m.value;
    }
  }
  if (equalsDecoded(role, "user", st.word)) {
    std::string joined;
    for (std::string& t : textBlocks(msg, st)) appendParagraph(joined, t);
    userPrompts(std::move(joined), st);
  } else if (equalsDecoded(role, "assistant", st.word)) {
    for (std::string& t : textBlocks(msg, st)) {
      trimInPlace(t);
      if (t.ends_with(kRedacted)) {
        t.resize(t.size() - kRedacted.size());
        trimInPlace(t);
      }
      if (!t.empty()) st.ex.Text.push_back(std::move(t));
    }
  }
}

}  // namespace

Result<Extract> readCursor(LineReader& lines) {
  State st;
  st.ex.Source = Format::Cursor;
  auto read = readRecords(lines, st.line, [&st](Value) { processRecord(st); });
  if (!read) return fail(read.error());
  st.times.finish(st.ex);
  return std::move(st.ex);
}

}  // namespace vorl::transcript::detail
