// Aider chat histories (.aider.chat.history.md): Markdown that aider appends
// to across sessions, each opening with "# aider chat started at <local
// time>". What was entered at aider's prompt is written as "#### " lines (one
// input, of one or more lines, per block); aider's own messages, shell and
// lint output and the answers to its questions as "> " lines; the
// assistant's replies as plain text between them.
//
// The last session of the file is read, or the one whose start time is asked
// for. Not every "####" block was typed as a request to the model: the
// answers to aider's questions ("Add file to the chat? (Y)es/(N)o ... : y")
// are written there too, and so are the requests aider makes itself to fix
// lint or test failures; slash commands other than those that carry a
// request (/ask, /code, /architect) only steer aider. Reasoning streamed by
// the model sits in the reply between thinking tags.
#include <time.h>

#include <cstdio>

#include "common/ascii.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

constexpr std::string_view kHeading = "# aider chat started at ";

struct Section {
  std::string started;  // as the heading has it
  std::vector<std::string> prompts, text, thinking;
  std::string model;
};

struct State {
  std::string want;  // the start time asked for, "" for the last
  Section cur;
  std::optional<Section> chosen;
  std::string input;  // the "####" block being read
  bool inInput = false;
  std::string reply;  // the assistant's text being read
};

// The request an input block makes of the model, or "" when it makes none.
std::string request(std::string in) {
  trimInPlace(in);
  if (in.empty() || in == "<blank>") return {};
  if (in.find("(Y)es/(N)o") != std::string::npos) return {};
  if (in.starts_with("# Fix any errors below")) return {};
  if (in.starts_with('/')) {
    for (std::string_view cmd : {"/ask", "/code", "/architect"}) {
      if (in.starts_with(cmd) && (in.size() == cmd.size() || in[cmd.size()] == ' ' || in[cmd.size()] == '\n')) {
        in.erase(0, cmd.size());
        trimInPlace(in);
        return in;
      }
    }
    return {};
  }
  return in;
}

// Moves the reasoning between thinking tags (<think>, <thinking-content-...>)
// out of a reply.
void splitReply(std::string reply, Section& s) {
  for (;;) {
    std::size_t open = reply.find("<think");
    if (open == std::string::npos) break;
    std::size_t gt = reply.find('>', open);
    if (gt == std::string::npos) break;
    std::string tag = reply.substr(open + 1, gt - open - 1);
    std::string close = "</" + tag + ">";
    std::size_t end = reply.find(close, gt);
    std::string inner = reply.substr(gt + 1, end == std::string::npos ? std::string::npos : end - gt - 1);
    trimInPlace(inner);
    if (!inner.empty()) s.thinking.push_back(std::move(inner));
    reply.erase(open, end == std::string::npos ? std::string::npos : end + close.size() - open);
  }
  trimInPlace(reply);
  if (!reply.empty()) s.text.push_back(std::move(reply));
}

void endInput(State& st) {
  if (!st.inInput) return;
  st.inInput = false;
  std::string r = request(std::move(st.input));
  st.input.clear();
  if (!r.empty()) st.cur.prompts.push_back(std::move(r));
}

void endReply(State& st) {
  if (st.reply.empty()) return;
  splitReply(std::move(st.reply), st.cur);
  st.reply.clear();
}

void endSection(State& st) {
  endInput(st);
  endReply(st);
  if (st.cur.started.empty()) return;
  if (st.want.empty() || st.cur.started == st.want) st.chosen = std::move(st.cur);
  st.cur = Section{};
}

// The model aider announces: "Main model: X with ...", "Model: X with ...".
void announcement(std::string_view line, Section& s) {
  for (std::string_view p : {"Main model: ", "Model: "}) {
    if (!line.starts_with(p)) continue;
    line.remove_prefix(p.size());
    std::size_t with = line.find(" with ");
    s.model = text::trimSpace(line.substr(0, with));
    return;
  }
}

void processLine(std::string_view line, State& st) {
  if (line.starts_with(kHeading)) {
    endSection(st);
    st.cur.started = text::trimSpace(line.substr(kHeading.size()));
    return;
  }
  if (line == "####" || line.starts_with("#### ")) {
    endReply(st);
    std::string_view in = line.size() > 5 ? line.substr(5) : std::string_view{};
    while (in.ends_with(' ')) in.remove_suffix(1);  // the hard line break
    if (st.inInput) st.input += '\n';
    st.input += in;
    st.inInput = true;
    return;
  }
  endInput(st);
  if (line == ">" || line.starts_with("> ")) {
    endReply(st);
    std::string_view said = text::trimSpace(line.substr(1));
    announcement(said, st.cur);
    return;
  }
  if (st.cur.started.empty()) return;
  if (!st.reply.empty() || !text::trimSpace(line).empty()) {
    st.reply += line;
    st.reply += '\n';
  }
}

}  // namespace

// "2025-07-15 11:38:37" read as local time, in RFC 3339 with the local
// offset of that moment; "" when it is not in that form.
std::string aiderTime(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char tail = 0;
  std::string text(s);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) return {};
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  tm.tm_isdst = -1;
  const time_t at = ::mktime(&tm);
  struct tm local {};
  if (at == static_cast<time_t>(-1) || ::localtime_r(&at, &local) == nullptr) return {};
  const long off = local.tm_gmtoff;
  const long a = off < 0 ? -off : off;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, off < 0 ? '-' : '+', a / 3600,
                (a % 3600) / 60);
  return buf;
}

Result<Extract> readAider(LineReader& lines, std::string_view session) {
  State st;
  st.want = session;
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) break;
    processLine(**line, st);
  }
  endSection(st);
  Extract ex;
  ex.Source = Format::Aider;
  if (!st.chosen) return ex;
  // The history is text as aider wrote it; what is kept is made valid UTF-8,
  // as the JSON readers' strings are.
  Section& s = *st.chosen;
  for (auto* list : {&s.prompts, &s.text, &s.thinking}) {
    for (std::string& t : *list) t = text::toValidUtf8(t);
  }
  ex.SessionID = text::toValidUtf8(s.started);
  ex.Prompts = std::move(s.prompts);
  ex.Text = std::move(s.text);
  ex.Thinking = std::move(s.thinking);
  ex.Model = text::toValidUtf8(s.model);
  // Aider writes no end time.
  if (auto t = timeutil::Time::parseRfc3339(aiderTime(s.started)); t) ex.Started = std::move(*t);
  return ex;
}

}  // namespace vorl::transcript::detail
