#include "transcript/transcript.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>

#include "common/text.hpp"
#include "json/reader.hpp"

namespace vorl::transcript {

const std::set<std::string, std::less<>> typedSources{"typed", "queued"};

namespace {

using json::Kind;
using json::RawMember;
using json::Value;

constexpr std::size_t kStartBuffer = 1024 * 1024;
constexpr std::size_t kMaxBuffer = 16 * 1024 * 1024;

// Trims a decoded string in place.
void trim_in_place(std::string& s) {
  std::string_view t = text::trim_space(s);
  if (t.size() == s.size()) return;
  std::size_t off = static_cast<std::size_t>(t.data() - s.data());
  std::size_t len = t.size();
  s.erase(off + len);
  s.erase(0, off);
}

// Scratch space reused from line to line, so that the steady state
// allocates only for the strings that are kept.
struct Scratch {
  std::vector<RawMember> line;
  std::vector<RawMember> msg;
  std::vector<RawMember> block;
  std::string key;
  std::string word;
};

// The key of m, decoded only when it holds an escape.
std::string_view key_of(const RawMember& m, std::string& buf) {
  if (!m.key_escaped) return m.key;
  json::decode_key(buf, m);
  return buf;
}

// A string field: a string value is taken, null leaves the field as it was,
// any other kind makes the record fail.
inline bool take_string(const Value& v, Value& field) {
  if (v.kind == Kind::String) {
    field = v;
    return true;
  }
  return v.kind == Kind::Null;
}

// Decodes a message value (an object with "role" and "content", or null) and
// returns its content; nullopt-like failure is reported through ok.
bool message_content(Value msg, Scratch& s, Value& content) {
  content = Value{Kind::Null, {}};
  if (msg.raw.empty() || msg.kind == Kind::Null) return true;
  if (msg.kind != Kind::Object) return false;
  json::raw_members(msg, s.msg);
  Value role{Kind::Null, {}};
  for (const RawMember& m : s.msg) {
    std::string_view k = key_of(m, s.key);
    if (json::key_equals_fold(k, "role")) {
      if (!take_string(m.value, role)) return false;
    } else if (json::key_equals_fold(k, "content")) {
      content = m.value;
    }
  }
  return true;
}

std::string user_text(Value msg, Scratch& s) {
  Value content;
  if (!message_content(msg, s, content)) return {};
  if (content.kind != Kind::String) return {};
  std::string out = json::decode_string(content);
  trim_in_place(out);
  return out;
}

bool equals_decoded(const Value& str, std::string_view word, std::string& buf) {
  if (str.kind != Kind::String) return false;
  std::string_view body = str.raw.substr(1, str.raw.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == word;
  buf.clear();
  json::append_string(buf, str);
  return buf == word;
}

// Appends the blocks of an assistant message to out; leaves out unchanged and
// returns false when the content is not a well-formed array of blocks.
bool assistant_blocks(Value msg, Scratch& s, AssistantBlocks& out) {
  Value content;
  if (!message_content(msg, s, content)) return false;
  if (content.kind != Kind::Array) return content.kind == Kind::Null;
  AssistantBlocks got;
  for (Value el : json::elements(content)) {
    if (el.kind == Kind::Null) continue;
    if (el.kind != Kind::Object) return false;
    json::raw_members(el, s.block);
    Value type{Kind::Null, {}}, text{Kind::Null, {}}, thinking{Kind::Null, {}};
    for (const RawMember& m : s.block) {
      std::string_view k = key_of(m, s.key);
      if (json::key_equals_fold(k, "type")) {
        if (!take_string(m.value, type)) return false;
      } else if (json::key_equals_fold(k, "text")) {
        if (!take_string(m.value, text)) return false;
      } else if (json::key_equals_fold(k, "thinking")) {
        if (!take_string(m.value, thinking)) return false;
      }
    }
    Value* chosen = nullptr;
    std::vector<std::string>* list = nullptr;
    if (equals_decoded(type, "text", s.word)) {
      chosen = &text;
      list = &got.text;
    } else if (equals_decoded(type, "thinking", s.word)) {
      chosen = &thinking;
      list = &got.thinking;
    }
    if (chosen == nullptr || chosen->kind != Kind::String) continue;
    std::string t = json::decode_string(*chosen);
    trim_in_place(t);
    if (!t.empty()) list->push_back(std::move(t));
  }
  for (std::string& t : got.text) out.text.push_back(std::move(t));
  for (std::string& t : got.thinking) out.thinking.push_back(std::move(t));
  return true;
}

void process_line(std::string_view raw_line, Extract& ex, Scratch& s) {
  std::string_view line = text::trim_space(raw_line);
  if (line.empty()) return;
  auto v = json::parse_members(line, s.line);
  if (!v || v->kind != Kind::Object) return;

  Value type{Kind::Null, {}}, source{Kind::Null, {}}, sid{Kind::Null, {}}, msg{Kind::Null, {}};
  bool sidechain = false;
  for (const RawMember& m : s.line) {
    std::string_view k = key_of(m, s.key);
    if (json::key_equals_fold(k, "type")) {
      if (!take_string(m.value, type)) return;
    } else if (json::key_equals_fold(k, "promptSource")) {
      if (!take_string(m.value, source)) return;
    } else if (json::key_equals_fold(k, "sessionId")) {
      if (!take_string(m.value, sid)) return;
    } else if (json::key_equals_fold(k, "isSidechain")) {
      if (m.value.kind == Kind::Bool) {
        sidechain = m.value.as_bool();
      } else if (m.value.kind != Kind::Null) {
        return;
      }
    } else if (json::key_equals_fold(k, "message")) {
      msg = m.value;
    }
  }

  if (ex.SessionID.empty() && sid.kind == Kind::String) json::append_string(ex.SessionID, sid);
  if (sidechain) return;

  if (equals_decoded(type, "user", s.word)) {
    if (source.kind != Kind::String) return;
    s.word.clear();
    json::append_string(s.word, source);
    if (!typedSources.contains(s.word)) return;
    std::string p = user_text(msg, s);
    if (!p.empty()) ex.Prompts.push_back(std::move(p));
  } else if (equals_decoded(type, "assistant", s.word)) {
    AssistantBlocks b;
    if (!assistant_blocks(msg, s, b)) return;
    for (std::string& t : b.text) ex.Text.push_back(std::move(t));
    for (std::string& t : b.thinking) ex.Thinking.push_back(std::move(t));
  }
}

void join(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
}

}  // namespace

std::string Extract::Prompt() const {
  std::string out;
  join(out, Prompts);
  return out;
}

std::string Extract::Reasoning(bool includeThinking) const {
  std::string out;
  join(out, Text);
  if (includeThinking && !Thinking.empty()) {
    if (!out.empty()) out += "\n\n";
    out += "--- thinking ---\n\n";
    join(out, Thinking);
  }
  return out;
}

std::string userText(std::string_view rawMsg) {
  auto v = json::parse(rawMsg);
  if (!v) return {};
  Scratch s;
  return user_text(*v, s);
}

AssistantBlocks assistantBlocks(std::string_view rawMsg) {
  AssistantBlocks out;
  auto v = json::parse(rawMsg);
  if (!v) return out;
  Scratch s;
  assistant_blocks(*v, s, out);
  return out;
}

Result<Extract> Parse(const ReadFn& read) {
  Extract ex;
  Scratch s;
  std::size_t cap = kStartBuffer;
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  std::size_t start = 0;    // first byte of the current line
  std::size_t scanned = 0;  // bytes from start known to hold no line feed
  std::size_t end = 0;      // end of the data in buf
  bool eof = false;
  for (;;) {
    const char* base = buf.get();
    const void* nl = std::memchr(base + start + scanned, '\n', end - start - scanned);
    if (nl != nullptr) {
      std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      std::size_t len = pos - start;
      if (len > 0 && base[pos - 1] == '\r') --len;
      process_line(std::string_view(base + start, len), ex, s);
      start = pos + 1;
      scanned = 0;
      continue;
    }
    scanned = end - start;
    if (eof) {
      if (start < end) {
        std::size_t len = end - start;
        if (base[end - 1] == '\r') --len;
        process_line(std::string_view(base + start, len), ex, s);
      }
      return ex;
    }
    // Make room: move the partial line to the front, or grow the buffer.
    if (start > 0) {
      std::memmove(buf.get(), base + start, end - start);
      end -= start;
      start = 0;
    }
    if (end == cap) {
      if (cap >= kMaxBuffer) {
        return fail("transcript line of 16 MiB or more: token too long");
      }
      std::size_t ncap = std::min(cap * 2, kMaxBuffer);
      auto nbuf = std::make_unique_for_overwrite<char[]>(ncap);
      std::memcpy(nbuf.get(), buf.get(), end);
      buf = std::move(nbuf);
      cap = ncap;
    }
    auto n = read(buf.get() + end, cap - end);
    if (!n) return fail(n.error());
    if (*n == 0) {
      eof = true;
    } else {
      end += *n;
    }
  }
}

Result<Extract> Parse(std::istream& r) {
  return Parse([&r](char* p, std::size_t n) -> Result<std::size_t> {
    r.read(p, static_cast<std::streamsize>(n));
    auto got = static_cast<std::size_t>(r.gcount());
    if (got == 0 && r.bad()) return fail("read transcript: stream error");
    return got;
  });
}

Result<Extract> Parse(int fd, std::string_view name) {
  return Parse([fd, name](char* p, std::size_t n) -> Result<std::size_t> {
    for (;;) {
      ssize_t got = ::read(fd, p, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      return fail("read " + std::string(name) + ": " + std::strerror(errno));
    }
  });
}

}  // namespace vorl::transcript
