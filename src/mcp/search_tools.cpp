/*
 * Builds the two MCP tools search_sessions and why_lines over one shared store result. Each call
 * opens a store for itself with storeFor and the call's context, runs the search or the blame, and
 * renders the outcome twice: as structured JSON through json::Builder and as text blocks. Argument
 * problems become a ToolError naming the argument, while other failures leave the field empty.
 * Both answers stop adding entries once the JSON text reaches a byte bound, and report what was
 * left out. The output schemas are assembled as JSON strings that mirror the keys the writers
 * emit.
 */
#include "mcp/search_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "json/writer.hpp"
#include "search/fields.hpp"
#include "search/format.hpp"
#include "search/run.hpp"
#include "timeutil/time.hpp"

namespace vorl::mcp {

namespace {

using Answer = std::expected<ToolOutput, ToolError>;

// kDefaultResults applies when limit is absent; kMaxResults is the upper bound declared on the
// limit parameter, so the argument reader rejects larger values (and 0) before searchSessions
// runs.
constexpr std::int64_t kDefaultResults = 20;
constexpr std::int64_t kMaxResults = 500;
// The offsets given of one field's matches.
constexpr std::size_t kMaxSpans = 20;
// The structured results of why_lines and search_sessions stop taking
// commits and results past these sizes.
constexpr std::size_t kWhyBytes = 131072;
constexpr std::size_t kSearchBytes = 131072;
// The notes that do not decode named in one answer.
constexpr std::size_t kMaxMalformed = 50;

// An empty field marks a failure that is not about any one argument, such as a store that cannot
// open or a git error.
std::unexpected<ToolError> failed(std::string message) { return std::unexpected(ToolError{std::move(message), ""}); }

// The argument `field` at fault: "argument "<field>"" and then `what`.
std::unexpected<ToolError> wrongArgument(std::string_view field, std::string_view what) {
  // The field is quoted by appendQuoted, so field "fields" with what " names no field" gives:
  // argument "fields" names no field.
  std::string message = "argument ";
  json::appendQuoted(message, field);
  return std::unexpected(ToolError{message + std::string(what), std::string(field)});
}

// The fallback is used only when the argument is absent; an argument given as an empty string is
// returned unchanged.
std::string stringOr(const Args& args, std::string_view name, std::string fallback = {}) {
  const std::string* s = args.string(name);
  return s ? *s : std::move(fallback);
}

// Keys come in the order of the Field enumeration, from 0 to kFieldCount - 1. The fields
// parameter's allowed values and the schema's enum both use this list, so they always agree in
// content and order.
std::vector<std::string> fieldKeys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < search::kFieldCount; ++i) {
    keys.emplace_back(search::fieldKey(static_cast<search::Field>(i)));
  }
  return keys;
}

// The argument a failure of the search's request is about.
std::string_view argumentOf(search::Part part) {
  // prepareParts reports which part of the request failed; this maps it to the argument name so
  // the error can name the argument at fault. Any value not listed falls back to "text".
  switch (part) {
    case search::Part::Pattern: return "text";
    case search::Part::Fields: return "fields";
    case search::Part::Since: return "since";
    case search::Part::Until: return "until";
  }
  return "text";
}

// A time as RFC 3339, or null for none.
void writeTime(json::Builder& b, const timeutil::Time& t) {
  // A zero time is turned into a failure so that it is written as null instead of being formatted.
  // A time whose formatting fails is written as null too.
  auto s = t.isZero() ? Result<std::string>(fail("zero")) : t.formatRfc3339();
  if (s) {
    b.string(*s);
  } else {
    b.null();
  }
}

// One search result: the keys of `vorl search --json` (with each field's
// offsets cut to the first kMaxSpans, their number beside them), and each
// field's first match in its context, so that the result says what matched
// without the session's texts.
void writeHit(json::Builder& b, const search::Hit& h) {
  // The keys are written in a fixed order: identity, time, people, the list of matching fields,
  // then per-field offsets, counts and snippets.
  b.beginObject().key("commit").string(h.commit);
  b.key("index")
      .integer(static_cast<std::int64_t>(h.index))
      .key("sessions")
      .integer(static_cast<std::int64_t>(h.sessions));
  b.key("timestamp");
  writeTime(b, h.timestamp);
  b.key("agent").string(h.agent).key("author").string(h.author).key("subject").string(h.subject);
  b.key("on_branch").boolean(h.onBranch).key("fields").beginArray();
  for (const search::FieldHit& f : h.fields) b.string(search::fieldKey(f.field));
  b.endArray().key("matches").beginObject();
  // Offsets are cut to kMaxSpans per field, while match_counts below gives the full count. For
  // example, a field with 35 matches gets 20 [begin, end) pairs and a count of 35.
  for (const search::FieldHit& f : h.fields) {
    b.key(search::fieldKey(f.field)).beginArray();
    for (std::size_t i = 0; i < f.matches.size() && i < kMaxSpans; ++i) {
      b.beginArray().integer(static_cast<std::int64_t>(f.matches[i].begin));
      b.integer(static_cast<std::int64_t>(f.matches[i].end)).endArray();
    }
    b.endArray();
  }
  b.endObject().key("match_counts").beginObject();
  for (const search::FieldHit& f : h.fields) {
    b.key(search::fieldKey(f.field)).integer(static_cast<std::int64_t>(f.matches.size()));
  }
  b.endObject().key("snippets").beginObject();
  // Each matching field gets one snippet, taken from its context: the text before the match, the
  // match itself, and the text after it.
  for (const search::FieldHit& f : h.fields) {
    b.key(search::fieldKey(f.field)).beginObject().key("before").string(f.context.before);
    b.key("match").string(f.context.match).key("after").string(f.context.after).endObject();
  }
  b.endObject().endObject();
}

// search_sessions: `vorl search` with its filters; the results as objects
// like those of its JSON output and as its text blocks.
Answer searchSessions(const StoreResult& base, const Args& args, const CallContext& ctx) {
  // A store is opened for each call under its context. If it cannot be opened, the result is a
  // failure with no argument named.
  auto cs = storeFor(base, ctx);
  if (!cs) return failed(cs.error().message());
  const store::Store& st = *(*cs)->store;

  search::Request req;
  // The text argument is declared needed(), so readArguments rejects a call without it before this
  // dereference is reached.
  req.pattern.text = *args.string("text");
  req.pattern.regex = args.boolean("regex").value_or(false);
  if (const auto* fields = args.list("fields")) {
    // An empty list is rejected here; unknown names are rejected earlier by the parameter's
    // allowed values. The names are joined with commas, so ["reasoning","feedback"] becomes
    // "reasoning,feedback".
    if (fields->empty()) return wrongArgument("fields", " names no field");
    for (const std::string& f : *fields) req.fields += (req.fields.empty() ? "" : ",") + f;
  }
  req.agent = stringOr(args, "agent");
  req.author = stringOr(args, "author");
  req.since = stringOr(args, "since");
  req.until = stringOr(args, "until");
  req.path = stringOr(args, "path");
  // The argument reader bounds limit to 1..kMaxResults, so the cast to size_t never sees a
  // negative value.
  req.limit = static_cast<std::size_t>(args.integer("limit").value_or(kDefaultResults));
  // All offsets are requested so that writeHit can report the full match count while listing only
  // the first kMaxSpans.
  req.offsets = search::Offsets::All;

  // A failed preparation names its part, which is mapped to the argument. For example, since
  // "soon" gives: argument "since": not a date: "soon".
  auto prepared = search::prepareParts(st, req);
  if (!prepared) {
    return wrongArgument(argumentOf(prepared.error().part), ": " + prepared.error().error.message());
  }
  auto found = search::run(st, *prepared);
  // A failure while running the search, such as git failing to read the notes, is not tied to any
  // argument.
  if (!found) return failed("cannot search the notes: " + found.error().message());

  // Results are given until the answer reaches its bound, so that a large
  // limit cannot make it too large; the rest are counted as matched.
  json::Builder b;
  b.beginObject().key("results").beginArray();
  std::size_t given = 0;
  // The size is checked before each hit, so the last hit written can push the text past
  // kSearchBytes. At least one hit is written when there are any, because the text at this point
  // is far below the bound.
  for (; given < found->hits.size() && b.text().size() < kSearchBytes; ++given) writeHit(b, found->hits[given]);
  b.endArray().key("matched").integer(static_cast<std::int64_t>(found->matched));
  // The JSON list and the text both name at most kMaxMalformed undecodable notes, while
  // malformed_count gives the full number.
  const std::size_t malformed = std::min(found->malformed.size(), kMaxMalformed);
  b.key("malformed").beginArray();
  for (std::size_t i = 0; i < malformed; ++i) {
    b.beginObject().key("commit").string(found->malformed[i].first).key("error").string(found->malformed[i].second);
    b.endObject();
  }
  b.endArray().key("malformed_count").integer(static_cast<std::int64_t>(found->malformed.size())).endObject();

  // The blocks of `vorl search`, then, after an empty line, what they leave
  // out: the matches past the limit or the bound, the notes that do not
  // decode.
  std::ostringstream text;
  // The text blocks cover exactly the hits given in the JSON, so the two views agree.
  const auto hits = std::span<const search::Hit>(found->hits).first(given);
  search::writeText(text, hits, search::Marker{});
  std::ostringstream tail;
  // Two cases are told apart. If hits were cut by the byte bound, given < hits.size(). If every
  // returned hit was given but matched is larger, the limit cut them. For example, limit 1 with 2
  // matches gives 1 hit and matched 2, so the second message appears.
  if (given < found->hits.size()) {
    tail << "(the newest " << given << " of " << found->matched
         << " matching sessions; more would make the answer too large: narrow the search, or page with until)\n";
  } else if (found->matched > given) {
    tail << "(the newest " << given << " of " << found->matched << " matching sessions; a larger limit shows more)\n";
  }
  for (std::size_t i = 0; i < malformed; ++i) {
    // The commit is shortened to its first 12 characters, as the text blocks show commits.
    tail << "malformed session note on " << found->malformed[i].first.substr(0, 12) << ": "
         << found->malformed[i].second << '\n';
  }
  if (malformed < found->malformed.size()) {
    tail << "(" << found->malformed.size() - malformed << " more notes do not decode)\n";
  }
  // With no hits, "No session matches." comes directly before the tail. Otherwise, a blank line
  // separates the blocks from the tail, but only when the tail has something in it.
  if (found->hits.empty()) {
    text << "No session matches.\n";
  } else if (!tail.str().empty()) {
    text << '\n';
  }
  text << tail.str();
  // toValidUtf8 is applied to the text answer only; the structured answer comes from the builder.
  return ToolOutput{b.take(), text::toValidUtf8(text.str())};
}

// One commit of why_lines: the keys of `vorl why --json`, each session's
// prompt shown by its start (as the text shows it) with its whole size, and
// no session at all for a boundary commit.
void writeWhyCommit(json::Builder& b, const search::WhyCommit& c) {
  // The date is built from blame's Unix author time and zone offset, so a zero time is written as
  // null. Each session's index is its position in the commit's note.
  const search::BlameCommit& bl = c.blame;
  b.beginObject().key("commit").string(bl.commit).key("author").string(bl.author);
  b.key("author_mail").string(bl.authorMail).key("date");
  writeTime(b, timeutil::Time::fromUnix(bl.authorTime, 0, timeutil::Zone{bl.authorZone, ""}));
  b.key("summary").string(bl.summary).key("boundary").boolean(bl.boundary).key("lines").beginArray();
  for (const search::LineRange& r : bl.lines) b.beginArray().integer(r.first).integer(r.last).endArray();
  b.endArray().key("sessions").beginArray();
  for (std::size_t i = 0; i < c.note.sessions.size(); ++i) {
    const session::Session& s = c.note.sessions[i];
    b.beginObject().key("index").integer(static_cast<std::int64_t>(i)).key("agent").string(s.Agent);
    b.key("timestamp");
    writeTime(b, s.Timestamp);
    // The prompt is cut by promptStart, and prompt_bytes gives the whole prompt's size so the
    // reader can see how much was left out.
    b.key("author").string(s.Author).key("prompt").string(search::promptStart(s.Prompt));
    b.key("prompt_bytes").integer(static_cast<std::int64_t>(s.Prompt.size())).endObject();
  }
  b.endArray().key("error");
  // An empty error means the note decoded, and it is written as null.
  if (c.note.error.empty()) {
    b.null();
  } else {
    b.string(c.note.error);
  }
  b.endObject();
}

// why_lines: `vorl why` of lines of a file; the commits as objects like
// those of its JSON output and as its text blocks.
Answer whyLines(const StoreResult& base, const Args& args, const CallContext& ctx) {
  // Each bound is limited to 1..INT32_MAX by its parameter declaration. Only the order of the two
  // is checked here, and the range error is returned before any store is opened.
  const auto start = args.integer("start");
  const auto end = args.integer("end");
  if (start && end && *end < *start) return wrongArgument("end", " must not be less than \"start\"");
  store::BlameRequest req;
  req.revision = stringOr(args, "rev", "HEAD");
  // The range is derived from what was given. With neither argument: 0..0, which asks for the
  // whole file. With start 2: 2..2. With end 2: 1..2. With both: as given.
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

  // Commits are given until the answer reaches its bound; the rest are
  // counted, and asking for fewer lines shows them.
  json::Builder b;
  b.beginObject().key("commits").beginArray();
  std::size_t given = 0;
  // The same bound as in searchSessions applies: it is checked before each commit, so the last
  // commit written may pass kWhyBytes.
  for (; given < commits->size() && b.text().size() < kWhyBytes; ++given) writeWhyCommit(b, (*commits)[given]);
  std::int64_t leftLines = 0;
  for (std::size_t i = given; i < commits->size(); ++i) {
    // Runs are inclusive, so a run [3, 5] adds 3 lines.
    for (const search::LineRange& r : (*commits)[i].blame.lines) leftLines += r.last - r.first + 1;
  }
  b.endArray().key("omitted").integer(static_cast<std::int64_t>(commits->size() - given));
  b.key("omitted_lines").integer(leftLines).endObject();

  std::ostringstream text;
  search::writeWhyText(text, std::span<const search::WhyCommit>(*commits).first(given));
  // An empty blame result means the file has no lines in the range asked about.
  if (commits->empty()) text << req.path << " has no lines.\n";
  if (given < commits->size()) {
    text << "\n(" << commits->size() - given << " more commits gave " << leftLines
         << (leftLines == 1 ? " other line" : " other lines") << "; ask with start and end for fewer lines)\n";
  }
  return ToolOutput{b.take(), text::toValidUtf8(text.str())};
}

// An array of two integers: a run [first, last] or a span [begin, end).
constexpr std::string_view kPair = R"J({"type":"array","items":{"type":"integer"},"minItems":2,"maxItems":2})J";

// Builds the schema of one writeHit object; the list of required keys matches the keys writeHit
// always writes.
std::string hitSchema() {
  std::string fields;
  // The enum is built from fieldKeys with each key put in quotes, e.g. "prompt","reasoning", so
  // the schema lists the same fields the search accepts.
  for (const std::string& k : fieldKeys()) fields += (fields.empty() ? "\"" : ",\"") + k + "\"";
  return R"J({"type":"object","properties":{)J"
         R"J("commit":{"type":"string","description":"the full name of the commit the note is attached to"},)J"
         R"J("index":{"type":"integer","description":"the session's place in its note, from 0"},)J"
         R"J("sessions":{"type":"integer","description":"how many sessions the note holds"},)J"
         R"J("timestamp":{"anyOf":[{"type":"string"},{"type":"null"}],)J"
         R"J("description":"when the session was recorded (RFC 3339); null when its note has no time"},)J"
         R"J("agent":{"type":"string"},"author":{"type":"string"},)J"
         R"J("subject":{"type":"string","description":"the first line of the stored commit message"},)J"
         R"J("on_branch":{"type":"boolean","description":"false when no branch, tag or HEAD reaches the commit"},)J"
         R"J("fields":{"type":"array","items":{"type":"string","enum":[)J" +
         fields +
         R"J(]},"description":"the fields that matched"},)J"
         R"J("matches":{"type":"object","additionalProperties":{"type":"array","items":)J" +
         std::string(kPair) +
         R"J(},"description":"each matching field's first matches as [begin, end) byte offsets into its text"},)J"
         R"J("match_counts":{"type":"object","additionalProperties":{"type":"integer"},)J"
         R"J("description":"how many matches each matching field holds"},)J"
         R"J("snippets":{"type":"object","additionalProperties":{"type":"object","properties":{)J"
         R"J("before":{"type":"string"},"match":{"type":"string"},"after":{"type":"string"}},)J"
         R"J("required":["before","match","after"]},)J"
         R"J("description":"each matching field's first match with the rest of its line around it"}},)J"
         R"J("required":["commit","index","sessions","timestamp","agent","author","subject","on_branch","fields",)J"
         R"J("matches","match_counts","snippets"]})J";
}

// A string or null, in the form every JSON Schema reader takes.
std::string nullableString(std::string_view description) {
  // appendQuoted escapes the description, so any text can be placed inside the JSON.
  std::string out = R"J({"anyOf":[{"type":"string"},{"type":"null"}],"description":)J";
  json::appendQuoted(out, description);
  return out + "}";
}

// Builds the schema of one writeWhyCommit object. Every key is required because writeWhyCommit
// writes each one, using null for a missing date, timestamp or error.
std::string whyCommitSchema() {
  return R"J({"type":"object","properties":{)J"
         R"J("commit":{"type":"string"},"author":{"type":"string"},"author_mail":{"type":"string"},)J"
         R"J("date":)J" +
         nullableString("the commit's author date (RFC 3339)") +
         R"J(,"summary":{"type":"string"},)J"
         R"J("boundary":{"type":"boolean","description":"true for a commit at the edge of the history at hand )J"
         R"J((a shallow clone): the lines are older than it, and it gives no session as their reason"},)J"
         R"J("lines":{"type":"array","items":)J" +
         std::string(kPair) +
         R"J(,"description":"the runs of lines the commit gave, [first, last] from 1"},)J"
         R"J("sessions":{"type":"array","items":{"type":"object","properties":{)J"
         R"J("index":{"type":"integer"},"agent":{"type":"string"},"timestamp":)J" +
         nullableString("when the session was recorded (RFC 3339)") +
         R"J(,"author":{"type":"string"},)J"
         R"J("prompt":{"type":"string","description":"the start of the prompt: its first lines, cut"},)J"
         R"J("prompt_bytes":{"type":"integer","description":"the whole prompt's size"}},)J"
         R"J("required":["index","agent","timestamp","author","prompt","prompt_bytes"]}},)J"
         R"J("error":)J" +
         nullableString("why the commit's note does not decode") +
         R"J(},"required":["commit","author","author_mail","date","summary","boundary","lines","sessions","error"]})J";
}

}  // namespace

// The store result is moved into one shared_ptr, and each tool's call lambda holds a copy, so it
// stays alive after this returns. If the store failed to open, the tools are still built, and each
// call reports the failure.
std::vector<Tool> searchTools(StoreResult store) {
  auto base = std::make_shared<const StoreResult>(std::move(store));
  std::vector<Tool> tools;

  Tool find;
  find.name = "search_sessions";
  find.title = "Search the recorded sessions";
  find.description =
      "The sessions whose prompt, reasoning, review feedback, test output, commit message or agent contain a text, "
      "newest first by the time each session was recorded, across every note of the repository (also on commits "
      "no branch reaches any more). Each result names its commit, the time the session was recorded, the fields "
      "that matched, where, and the first match of each in its context. Use show_session for a commit's whole "
      "sessions.";
  // Only text is needed. limit is bounded to 1..kMaxResults, and fields accepts only the keys from
  // fieldKeys.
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
                    "Only sessions recorded at or after this date: 2024-05-01, 2024-05-01 14:00 +0100, "
                    "\"2 weeks ago\", yesterday."),
      Param::string("until", "Only sessions recorded at or before this date."),
      Param::string("path", "Only commits that touched these paths (a git pathspec, from the top-level directory)."),
      Param::integer("limit", "How many sessions to give, newest first (default 20).", 1, kMaxResults),
  };
  // Its keys match what searchSessions writes: results, matched, and the malformed list capped at
  // kMaxMalformed, beside its full count.
  find.outputSchema = R"J({"type":"object","properties":{"results":{"type":"array","items":)J" + hitSchema() +
                      R"J(},"matched":{"type":"integer","description":"the sessions that matched, also those )J"
                      R"J(past the limit"},"malformed":{"type":"array","items":{"type":"object","properties":{)J"
                      R"J("commit":{"type":"string"},"error":{"type":"string"}},"required":["commit","error"]},)J"
                      R"J("description":"notes that do not decode, and why (the first 50)"},)J"
                      R"J("malformed_count":{"type":"integer","description":"how many notes do not decode"}},)J"
                      R"J("required":["results","matched","malformed","malformed_count"]})J";
  // The lambda captures the shared_ptr by value, so every call reads the same store result.
  find.call = [base](const Args& a, const CallContext& ctx) { return searchSessions(*base, a, ctx); };
  tools.push_back(std::move(find));

  Tool why;
  why.name = "why_lines";
  why.title = "Why were these lines written?";
  why.description =
      "The commits behind lines of a file, from git blame, each with its author date (when the change was "
      "written), the lines it gave and the sessions recorded on it (agent, time recorded, author and the start of "
      "the prompt): why those lines are there. Commits without a session are listed too. A boundary commit (where a "
      "shallow clone's history ends) did not write its lines and gives no session. Use show_session for a "
      "commit's whole sessions.";
  // start and end are each bounded to 1..INT32_MAX. Their relative order is checked in whyLines,
  // not here.
  why.params = {
      Param::string("path", "The file, relative to the repository's top-level directory (or absolute, inside it).")
          .needed(),
      Param::integer("start", "The first line asked about, from 1 (alone: that one line; default: the whole file).", 1,
                     std::numeric_limits<std::int32_t>::max()),
      Param::integer("end", "The last line asked about (alone: lines 1 to end).", 1,
                     std::numeric_limits<std::int32_t>::max()),
      Param::string("rev", "The revision whose lines are asked about (default HEAD)."),
  };
  // Its keys match what whyLines writes: the commits, then the count of omitted commits and the
  // lines those commits gave.
  why.outputSchema = R"J({"type":"object","properties":{"commits":{"type":"array","items":)J" + whyCommitSchema() +
                     R"J(,"description":"in the order of the first line each gave"},)J"
                     R"J("omitted":{"type":"integer","description":"commits left out to keep the answer small"},)J"
                     R"J("omitted_lines":{"type":"integer","description":"the lines those commits gave"}},)J"
                     R"J("required":["commits","omitted","omitted_lines"]})J";
  // As with search_sessions, the lambda shares base, so both tools see one store result.
  why.call = [base](const Args& a, const CallContext& ctx) { return whyLines(*base, a, ctx); };
  tools.push_back(std::move(why));
  return tools;
}

}  // namespace vorl::mcp
