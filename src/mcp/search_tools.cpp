#include "mcp/search_tools.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "json/writer.hpp"
#include "search/fields.hpp"
#include "search/format.hpp"
#include "search/run.hpp"

namespace vorl::mcp {

namespace {

using Answer = std::expected<ToolOutput, ToolError>;

constexpr std::int64_t kDefaultResults = 20;
constexpr std::int64_t kMaxResults = 500;

std::unexpected<ToolError> failed(std::string message) { return std::unexpected(ToolError{std::move(message), ""}); }

// The argument `field` at fault: "argument "<field>"" and then `what`.
std::unexpected<ToolError> wrongArgument(std::string_view field, std::string_view what) {
  std::string message = "argument ";
  json::appendQuoted(message, field);
  return std::unexpected(ToolError{message + std::string(what), std::string(field)});
}

std::string stringOr(const Args& args, std::string_view name, std::string fallback = {}) {
  const std::string* s = args.string(name);
  return s ? *s : std::move(fallback);
}

std::vector<std::string> fieldKeys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < search::kFieldCount; ++i) {
    keys.emplace_back(search::fieldKey(static_cast<search::Field>(i)));
  }
  return keys;
}

// The argument a failure of the search's request is about.
std::string_view argumentOf(search::Part part) {
  switch (part) {
    case search::Part::Pattern: return "text";
    case search::Part::Fields: return "fields";
    case search::Part::Since: return "since";
    case search::Part::Until: return "until";
  }
  return "text";
}

// search_sessions: `vorl search` with its filters; the results as its JSON
// objects and as its text blocks.
Answer searchSessions(const StoreResult& base, const Args& args, const CallContext& ctx) {
  auto cs = storeFor(base, ctx);
  if (!cs) return failed(cs.error().message());
  const store::Store& st = *(*cs)->store;

  search::Request req;
  req.pattern.text = *args.string("text");
  req.pattern.regex = args.boolean("regex").value_or(false);
  if (const auto* fields = args.list("fields")) {
    if (fields->empty()) return wrongArgument("fields", " names no field");
    for (const std::string& f : *fields) req.fields += (req.fields.empty() ? "" : ",") + f;
  }
  req.agent = stringOr(args, "agent");
  req.author = stringOr(args, "author");
  req.since = stringOr(args, "since");
  req.until = stringOr(args, "until");
  req.path = stringOr(args, "path");
  req.limit = static_cast<std::size_t>(args.integer("limit").value_or(kDefaultResults));
  req.offsets = search::Offsets::All;

  auto prepared = search::prepareParts(st, req);
  if (!prepared) {
    return wrongArgument(argumentOf(prepared.error().part), ": " + prepared.error().error.message());
  }
  auto found = search::run(st, *prepared);
  if (!found) return failed("cannot search the notes: " + found.error().message());

  json::Builder b;
  b.beginObject().key("results").beginArray();
  std::string line;
  for (const search::Hit& h : found->hits) {
    line.clear();
    search::appendJson(line, h);
    if (line.ends_with('\n')) line.pop_back();
    b.raw(line);
  }
  b.endArray().key("matched").integer(static_cast<std::int64_t>(found->matched));
  b.key("malformed").beginArray();
  for (const auto& [object, why] : found->malformed) {
    b.beginObject().key("commit").string(object).key("error").string(why).endObject();
  }
  b.endArray().endObject();

  // The blocks of `vorl search`, then, after an empty line, what they leave
  // out: the matches past the limit, the notes that do not decode.
  std::ostringstream text;
  search::writeText(text, found->hits, search::Marker{});
  std::ostringstream tail;
  if (found->matched > found->hits.size()) {
    tail << "(the newest " << found->hits.size() << " of " << found->matched
         << " matching sessions; a larger limit shows more)\n";
  }
  for (const auto& [object, why] : found->malformed) {
    tail << "malformed session note on " << object.substr(0, 12) << ": " << why << '\n';
  }
  if (found->hits.empty()) {
    text << "No session matches.\n";
  } else if (!tail.str().empty()) {
    text << '\n';
  }
  text << tail.str();
  return ToolOutput{b.take(), text::toValidUtf8(text.str())};
}

// why_lines: `vorl why` of lines of a file; the commits as its JSON objects
// and as its text blocks.
Answer whyLines(const StoreResult& base, const Args& args, const CallContext& ctx) {
  const auto start = args.integer("start");
  const auto end = args.integer("end");
  if (start && end && *end < *start) return wrongArgument("end", " must not be less than \"start\"");
  store::BlameRequest req;
  req.revision = stringOr(args, "rev", "HEAD");
  req.first = start ? *start : (end ? 1 : 0);
  req.last = end ? *end : req.first;

  auto cs = storeFor(base, ctx);
  if (!cs) return failed(cs.error().message());
  const store::Store& st = *(*cs)->store;
  // Paths are taken from the repository's top-level directory, where the
  // agent's project is.
  auto path = search::pathInRepository(st.root(), *args.string("path"), st.root());
  if (!path) return failed(path.error().message());
  req.path = *path;
  // A revision that names no commit is said as show_session says it; blame
  // then reads the revision as given, so that its errors name it so too.
  if (auto commit = st.resolve(req.revision); !commit) {
    return failed("revision " + text::quote(req.revision) + " does not name a commit: " + commit.error().message());
  }
  auto commits = search::why(st, req);
  if (!commits) return failed(commits.error().message());

  json::Builder b;
  b.beginObject().key("commits").beginArray();
  std::string line;
  for (const search::WhyCommit& c : *commits) {
    line.clear();
    search::appendWhyJson(line, c);
    if (line.ends_with('\n')) line.pop_back();
    b.raw(line);
  }
  b.endArray().endObject();

  std::ostringstream text;
  search::writeWhyText(text, *commits);
  if (commits->empty()) text << req.path << " has no lines.\n";
  return ToolOutput{b.take(), text::toValidUtf8(text.str())};
}

// An array of two integers: a run [first, last] or a span [begin, end).
constexpr std::string_view kPair = R"J({"type":"array","items":{"type":"integer"},"minItems":2,"maxItems":2})J";

std::string hitSchema() {
  std::string fields;
  for (const std::string& k : fieldKeys()) fields += (fields.empty() ? "\"" : ",\"") + k + "\"";
  return R"J({"type":"object","properties":{)J"
         R"J("commit":{"type":"string","description":"the full name of the commit the note is attached to"},)J"
         R"J("index":{"type":"integer","description":"the session's place in its note, from 0"},)J"
         R"J("sessions":{"type":"integer","description":"how many sessions the note holds"},)J"
         R"J("timestamp":{"type":["string","null"],"description":"when the session was recorded (RFC 3339)"},)J"
         R"J("agent":{"type":"string"},"author":{"type":"string"},)J"
         R"J("subject":{"type":"string","description":"the first line of the stored commit message"},)J"
         R"J("on_branch":{"type":"boolean","description":"false when no branch, tag or HEAD reaches the commit"},)J"
         R"J("fields":{"type":"array","items":{"type":"string","enum":[)J" +
         fields +
         R"J(]},"description":"the fields that matched"},)J"
         R"J("matches":{"type":"object","additionalProperties":{"type":"array","items":)J" +
         std::string(kPair) +
         R"J(},"description":"each matching field's matches as [begin, end) byte offsets into its text"}},)J"
         R"J("required":["commit","index","sessions","timestamp","agent","author","subject","on_branch","fields",)J"
         R"J("matches"]})J";
}

std::string whyCommitSchema() {
  return R"J({"type":"object","properties":{)J"
         R"J("commit":{"type":"string"},"author":{"type":"string"},"author_mail":{"type":"string"},)J"
         R"J("date":{"type":["string","null"],"description":"the author date (RFC 3339)"},)J"
         R"J("summary":{"type":"string"},)J"
         R"J("boundary":{"type":"boolean","description":"true for the commit where blame stopped looking"},)J"
         R"J("lines":{"type":"array","items":)J" +
         std::string(kPair) +
         R"J(,"description":"the runs of lines the commit gave, [first, last] from 1"},)J"
         R"J("sessions":{"type":"array","items":{"type":"object","properties":{)J"
         R"J("index":{"type":"integer"},"agent":{"type":"string"},"timestamp":{"type":["string","null"]},)J"
         R"J("author":{"type":"string"},"prompt":{"type":"string"}},)J"
         R"J("required":["index","agent","timestamp","author","prompt"]}},)J"
         R"J("error":{"type":["string","null"],"description":"why the commit's note does not decode"}},)J"
         R"J("required":["commit","author","author_mail","date","summary","boundary","lines","sessions","error"]})J";
}

}  // namespace

std::vector<Tool> searchTools(StoreResult store) {
  auto base = std::make_shared<const StoreResult>(std::move(store));
  std::vector<Tool> tools;

  Tool find;
  find.name = "search_sessions";
  find.title = "Search the recorded sessions";
  find.description =
      "The sessions whose prompt, reasoning, review feedback, test output, commit message or agent contain a text, "
      "newest first, across every note of the repository (also on commits no branch reaches any more). Each result "
      "names its commit, the fields that matched and where. Use show_session for a commit's whole sessions.";
  find.params = {
      Param::string("text",
                    "What to look for: literal text, matched without regard to letter case unless it holds a capital "
                    "letter.")
          .needed(),
      Param::boolean("regex", "Read text as a regular expression (RE2 syntax, matched in linear time)."),
      Param::list("fields", "Look only in these fields (default: all of them).", fieldKeys()),
      Param::string("agent", "Only sessions of this agent (claude-code, codex, gemini-cli, human, ...)."),
      Param::string("author", "Only sessions whose author contains this text (without regard to letter case)."),
      Param::string("since",
                    "Only sessions recorded at or after this date, as git reads dates (2024-05-01, "
                    "\"2 weeks ago\")."),
      Param::string("until", "Only sessions recorded at or before this date."),
      Param::string("path", "Only commits that touched these paths (a git pathspec, from the top-level directory)."),
      Param::integer("limit", "How many sessions to give, newest first (default 20).", 1, kMaxResults),
  };
  find.outputSchema = R"J({"type":"object","properties":{"results":{"type":"array","items":)J" + hitSchema() +
                      R"J(},"matched":{"type":"integer","description":"the sessions that matched, also those )J"
                      R"J(past the limit"},"malformed":{"type":"array","items":{"type":"object","properties":{)J"
                      R"J("commit":{"type":"string"},"error":{"type":"string"}},"required":["commit","error"]},)J"
                      R"J("description":"notes that do not decode, and why"}},)J"
                      R"J("required":["results","matched","malformed"]})J";
  find.call = [base](const Args& a, const CallContext& ctx) { return searchSessions(*base, a, ctx); };
  tools.push_back(std::move(find));

  Tool why;
  why.name = "why_lines";
  why.title = "Why were these lines written?";
  why.description =
      "The commits behind lines of a file, from git blame, each with the lines it gave and the sessions recorded on "
      "it (agent, time, author and prompt): why those lines are there. Commits without a session are listed too. "
      "Use show_session for a commit's whole sessions.";
  why.params = {
      Param::string("path", "The file, relative to the repository's top-level directory (or absolute, inside it).")
          .needed(),
      Param::integer("start", "The first line asked about, from 1 (alone: that one line; default: the whole file).", 1,
                     std::numeric_limits<std::int32_t>::max()),
      Param::integer("end", "The last line asked about (alone: lines 1 to end).", 1,
                     std::numeric_limits<std::int32_t>::max()),
      Param::string("rev", "The revision whose lines are asked about (default HEAD)."),
  };
  why.outputSchema = R"J({"type":"object","properties":{"commits":{"type":"array","items":)J" + whyCommitSchema() +
                     R"J(,"description":"in the order of the first line each gave"}},"required":["commits"]})J";
  why.call = [base](const Args& a, const CallContext& ctx) { return whyLines(*base, a, ctx); };
  tools.push_back(std::move(why));
  return tools;
}

}  // namespace vorl::mcp
