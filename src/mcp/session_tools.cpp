/*
 * Builds the show_session and log_sessions tools over one repository store, each answering with a
 * JSON object and a plain-text rendering of the same facts. sessionTools puts the store result in
 * a shared pointer that both tools' call lambdas capture, and each call opens a store of its own
 * through storeFor, tied to that call's cancellation flag. showSession resolves the revision and
 * reads its note, then either hands one text to showPart to be read a slice at a time, or cuts
 * every session field and the diff to byte limits and records each cut. logSessions lists history
 * in windows that grow eightfold until it finds enough commits that carry notes.
 */
#include "mcp/session_tools.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "json/writer.hpp"
#include "mcp/render.hpp"

namespace vorl::mcp {

namespace {

using Answer = std::expected<ToolOutput, ToolError>;

// An error not tied to one argument: the second member, which the argument errors below fill with
// the argument's name, stays empty.
std::unexpected<ToolError> failed(std::string message) { return std::unexpected(ToolError{std::move(message), ""}); }

// extraProperties is spliced in right after the sessions property and extraRequired right after
// "author", so each must begin with a comma when non-empty; "sessions" itself is not required.
std::string commitSchema(std::string_view extraProperties, std::string_view extraRequired) {
  return std::string(R"J({"type":"object","properties":{)J"
                     R"J("commit":{"type":"string","description":"the commit's full name"},)J"
                     R"J("subject":{"type":"string"},"author":{"type":"string"},)J"
                     R"J("sessions":{"type":"array","items":)J") +
         std::string(sessionSchema()) + "}" + std::string(extraProperties) +
         R"J(},"required":["commit","subject","author")J" + std::string(extraRequired) + "]}";
}

// The text fields of a session, as the stored note and the `field`
// argument name them.
struct TextField {
  // The name used in the note, in the field argument and in cut markers.
  std::string_view key;
  // A pointer to data member, applied with .* both to read a field and to overwrite it with its
  // cut form.
  std::string session::Session::*member;
};
// The order here is the order cutSessions spends the shared byte budget in, so earlier fields of a
// session are served first.
constexpr std::array<TextField, 8> kTextFields = {{
    {"prompt", &session::Session::Prompt},
    {"reasoning", &session::Session::Reasoning},
    {"test_output", &session::Session::TestOutput},
    {"feedback", &session::Session::Feedback},
    {"message", &session::Session::Message},
    {"diff_stat", &session::Session::DiffStat},
    {"agent", &session::Session::Agent},
    {"author", &session::Session::Author},
}};

// The allowed values of the field argument: the eight text keys plus "diff" for the full diff.
std::vector<std::string> partChoices() {
  std::vector<std::string> keys;
  for (const TextField& f : kTextFields) keys.emplace_back(f.key);
  keys.emplace_back("diff");
  return keys;
}

// How to ask for what follows `offset` in a field.
std::string askForMore(std::string_view field, std::optional<std::size_t> session, std::size_t offset) {
  // For field "prompt", session 2 and offset 4096 this gives: show_session with field "prompt",
  // session 2 and offset 4096 gives more.
  std::string out = "show_session with field \"" + std::string(field) + "\"";
  if (session) out += ", session " + std::to_string(*session);
  return out + " and offset " + std::to_string(offset) + " gives more";
}

// The line that follows a cut text.
std::string cutMarker(std::size_t kept, std::size_t total, std::string_view field, std::optional<std::size_t> session) {
  // kept serves both as the count shown and as the offset of the next part, since every cut keeps
  // a text's start.
  return "[... truncated: the first " + std::to_string(kept) + " of " + std::to_string(total) + " bytes are shown; " +
         askForMore(field, session, kept) + "]";
}

// A text cut to `max` bytes with its marker on a line of its own.
std::string withMarker(std::string_view kept, std::string_view marker) {
  std::string out(kept);
  // An empty kept text gets no newline, so the result is the marker alone.
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  return out + std::string(marker);
}

// One clipped field: session index, field key, bytes kept and the whole text's size in bytes.
struct CutField {
  std::size_t session = 0;
  std::string_view field;
  std::size_t shown = 0;
  std::size_t bytes = 0;
};

// Texts up to this many bytes are never cut, whatever budget is left.
constexpr std::size_t kShortText = 200;

// A note's sessions with each text field repaired to valid UTF-8 and cut to
// its share of the answer, and the record of every cut.
std::vector<CutField> cutSessions(std::vector<session::Session>& sessions, const ToolLimits& limits) {
  std::vector<CutField> cuts;
  // One budget shared by all sessions and fields, spent in session order and kTextFields order.
  std::size_t left = limits.sessionBytes;
  // Session numbers appear in markers only when the note holds more than one, as in showPart.
  const bool several = sessions.size() > 1;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    for (const TextField& f : kTextFields) {
      std::string& value = sessions[i].*f.member;
      // Repairing happens before clipping, so sizes in the cut record and marker are those of the
      // repaired text.
      value = text::toValidUtf8(value);
      // A short text (an agent's name, a subject) is always given whole.
      const Clip c = clip(value, value.size() <= kShortText ? value.size() : std::min(limits.fieldBytes, left));
      // Short texts are kept even when they exceed what is left, so the min keeps this unsigned
      // subtraction from wrapping.
      left -= std::min(left, c.kept.size());
      if (!c.truncated) continue;
      // Recorded before value is replaced, so bytes is the repaired text's full size.
      cuts.push_back({i, f.key, c.kept.size(), value.size()});
      value =
          withMarker(c.kept, cutMarker(c.kept.size(), value.size(), f.key, several ? std::optional(i) : std::nullopt));
    }
  }
  return cuts;
}

// show_session with a field named: one part of one text.
Answer showPart(const store::Store& st, const ToolLimits& limits, const Args& args, const std::string& commit,
                const std::vector<session::Session>& sessions, const store::CommitFacts& facts) {
  // Only called when field is present, so the dereference relies on showSession's check.
  const std::string& field = *args.string("field");
  const auto index = static_cast<std::size_t>(args.integer("session").value_or(0));
  std::string whole;
  std::optional<std::size_t> session;
  // The diff part ignores the session argument, so its index goes unchecked.
  if (field == "diff") {
    auto display = st.show(commit);
    if (!display) return failed("cannot show " + commit + ": " + display.error().message());
    whole = text::toValidUtf8(*display);
  } else {
    // A commit without a note has no sessions, so any field other than diff fails here.
    if (index >= sessions.size()) {
      return std::unexpected(ToolError{"argument \"session\": the note of " + commit + " holds " +
                                           std::to_string(sessions.size()) + " session" +
                                           (sessions.size() == 1 ? "" : "s") + ", counted from 0",
                                       "session"});
    }
    // Looks up the member for the field name; "diff" was handled above.
    const auto f =
        std::find_if(kTextFields.begin(), kTextFields.end(), [&](const TextField& t) { return t.key == field; });
    whole = text::toValidUtf8(sessions[index].*(f->member));
    // As in cutSessions, the session is named in the pointer to more text only when there are
    // several.
    if (sessions.size() > 1) session = index;
  }
  auto offset = static_cast<std::size_t>(args.integer("offset").value_or(0));
  // An offset equal to the size is accepted and yields an empty part with nothing left.
  if (offset > whole.size()) {
    return std::unexpected(ToolError{
        "argument \"offset\": past the end of " + field + " (" + std::to_string(whole.size()) + " bytes)", "offset"});
  }
  // An offset inside a character moves on to the next one.
  while (offset < whole.size() && (static_cast<unsigned char>(whole[offset]) & 0xC0) == 0x80) ++offset;
  const auto max =
      static_cast<std::size_t>(args.integer("max_bytes").value_or(static_cast<std::int64_t>(limits.partBytes)));
  const Clip part = clip(std::string_view(whole).substr(offset), max);
  // With a 10000-byte text, offset 4000 and 3000 bytes kept, next is 7000 and left is 3000.
  const std::size_t next = offset + part.kept.size();
  const std::size_t left = whole.size() - next;

  json::Builder b;
  b.beginObject().key("commit").string(commit).key("subject").string(facts.subject).key("author").string(facts.author);
  b.key("part").beginObject().key("field").string(field);
  // The diff belongs to the commit, not a session, so no session is written for it.
  if (field != "diff") b.key("session").integer(static_cast<std::int64_t>(index));
  b.key("offset").integer(static_cast<std::int64_t>(offset)).key("text").string(part.kept);
  b.key("bytes")
      .integer(static_cast<std::int64_t>(whole.size()))
      .key("next_offset")
      .integer(static_cast<std::int64_t>(next));
  b.key("left").integer(static_cast<std::int64_t>(left)).endObject().endObject();

  std::string text = "commit " + commit + "\n" + field;
  // Sessions are numbered from 1 for reading, while the JSON and the session argument count from
  // 0.
  if (field != "diff") text += " of session " + std::to_string(index + 1) + " of " + std::to_string(sessions.size());
  text += ": bytes " + std::to_string(offset) + " to " + std::to_string(next) + " of " + std::to_string(whole.size()) +
          "\n\n";
  text += part.kept;
  if (!part.kept.empty() && !part.kept.ends_with('\n')) text += '\n';
  // Either points at the next offset or says the field is done, so a reader always knows whether
  // to ask again.
  if (left > 0) {
    text += "[... " + std::to_string(left) + " more bytes; " + askForMore(field, session, next) + "]\n";
  } else {
    text += "[end of " + field + "]\n";
  }
  return ToolOutput{b.take(), std::move(text)};
}

// show_session: a commit's sessions, with its diff as asked; or, with a
// field named, a part of one of its texts.
Answer showSession(const StoreResult& base, const ToolLimits& limits, const Args& args, const CallContext& ctx) {
  // These three arguments only make sense with field; the check runs before the store is opened.
  for (const std::string_view name : {"session", "offset", "max_bytes"}) {
    if (!args.string("field") && args.integer(name)) {
      return std::unexpected(ToolError{"argument \"" + std::string(name) + "\" needs \"field\"", std::string(name)});
    }
  }
  auto cs = storeFor(base, ctx);
  if (!cs) return failed(cs.error().message());
  const store::Store& st = *(*cs)->store;
  const std::string& rev = *args.string("commit");
  // With no diff argument the diff stat is shown.
  const std::string mode = args.string("diff") ? *args.string("diff") : "stat";

  auto commit = st.resolve(rev);
  if (!commit) return failed("revision " + text::quote(rev) + " does not name a commit: " + commit.error().message());
  auto note = st.read(*commit);
  if (!note) return failed("cannot read the note of " + *commit + ": " + note.error().message());
  std::vector<session::Session> sessions;
  std::string noteText;  // what the note holds beside its sessions
  // The outer result held an error; the inner optional is empty when the commit has no note,
  // leaving no sessions and no note text.
  if (*note) {
    session::NoteContent content = (*note)->content();
    for (auto& n : content.sessions) sessions.push_back(std::move(n.session));
    // Text beside the sessions is cut like any of their fields.
    const std::string whole = text::toValidUtf8(session::shownText(content));
    const Clip kept = clip(whole, limits.fieldBytes);
    noteText = std::string(kept.kept);
    // This text cannot be named by field, so its marker points to the command line instead of
    // show_session.
    if (kept.truncated) {
      noteText += "\n[... truncated: the first " + std::to_string(kept.kept.size()) + " of " +
                  std::to_string(whole.size()) + " bytes of the note's text are shown; vorl show prints it whole]";
    }
  }
  const store::CommitFacts facts = st.facts(*commit);
  // Paged reads return before any diff work or cutting, so they see the sessions' whole texts.
  if (args.string("field")) return showPart(st, limits, args, *commit, sessions, facts);

  std::string diff;
  // Mode "none" leaves diff empty, so it is neither shown nor counted.
  if (mode == "stat") diff = facts.diffStat;
  if (mode == "full") {
    auto display = st.show(*commit);
    if (!display) return failed("cannot show " + *commit + ": " + display.error().message());
    diff = std::move(*display);
  }
  diff = text::toValidUtf8(diff);
  // A full diff gets its own larger limit; the stat is cut like a field.
  const Clip cut = clip(diff, mode == "full" ? limits.fullDiffBytes : limits.fieldBytes);
  // The marker names "diff" for a full diff and "diff_stat" for a stat.
  const std::string shown = cut.truncated
                                ? withMarker(cut.kept, cutMarker(cut.kept.size(), diff.size(),
                                                                 mode == "full" ? "diff" : "diff_stat", std::nullopt))
                                : diff;
  // Cuts the sessions in place, so writeSession and appendSessions below render the cut texts.
  const std::vector<CutField> cuts = cutSessions(sessions, limits);

  json::Builder b;
  b.beginObject().key("commit").string(*commit).key("subject").string(facts.subject);
  b.key("author").string(facts.author).key("sessions").beginArray();
  for (const session::Session& s : sessions) writeSession(b, s);
  b.endArray();
  // Lists each clipped session field; a cut diff is reported through diff.truncated instead.
  b.key("cut").beginArray();
  for (const CutField& c : cuts) {
    b.beginObject().key("session").integer(static_cast<std::int64_t>(c.session)).key("field").string(c.field);
    b.key("shown").integer(static_cast<std::int64_t>(c.shown)).key("bytes").integer(static_cast<std::int64_t>(c.bytes));
    b.endObject();
  }
  b.endArray();
  if (!noteText.empty()) b.key("text").string(noteText);
  b.key("diff").beginObject().key("mode").string(mode).key("text").string(shown);
  b.key("truncated").boolean(cut.truncated).key("bytes").integer(static_cast<std::int64_t>(diff.size()));
  b.endObject().endObject();

  std::string text = "commit " + *commit + "\n";
  if (!facts.subject.empty()) text += "subject: " + text::toValidUtf8(facts.subject) + "\n";
  text += '\n';
  if (sessions.empty()) {
    text += "No session is recorded for this commit.\n";
  } else {
    appendSessions(text, sessions);
  }
  if (!noteText.empty()) text += "\n--- note text ---\n" + noteText + "\n";
  // A diff heading appears only when a diff was asked for and is non-empty.
  if (mode != "none" && !diff.empty()) {
    text += "\n--- diff ---\n";
    text += shown;
    if (!shown.ends_with('\n')) text += '\n';
  }
  return ToolOutput{b.take(), std::move(text)};
}

// log_sessions: the newest commits of HEAD that carry sessions. The history
// is listed in growing windows, so that a history whose recent commits carry
// sessions is not read whole.
Answer logSessions(const StoreResult& base, const ToolLimits& limits, const Args& args, const CallContext& ctx) {
  auto cs = storeFor(base, ctx);
  if (!cs) return failed(cs.error().message());
  const store::Store& st = *(*cs)->store;
  // Defaults to 20; the parameter allows 1 to 500.
  const auto want = static_cast<std::size_t>(args.integer("limit").value_or(20));

  std::vector<store::Row> found;
  // For want 20 the windows are 200, 1600, 12800 and so on; each listing starts again from the
  // newest commit.
  for (std::int64_t window = std::max<std::int64_t>(static_cast<std::int64_t>(want) * 10, 200);; window *= 8) {
    const store::Listing listing = st.list({.limit = window, .promptBytes = limits.promptPreviewBytes});
    // Each window re-lists from the start, so earlier finds are dropped and counted again.
    found.clear();
    for (const store::Row& r : listing.rows) {
      if (r.HasNote && found.size() < want) found.push_back(r);
    }
    // A listing error only fails the call when the rows read so far hold too few noted commits.
    if (listing.error && found.size() < want) return failed("cannot list the history: " + listing.error->message());
    // A listing shorter than its window means the whole history was read, so a larger window would
    // find nothing more.
    if (found.size() == want || listing.rows.size() < static_cast<std::size_t>(window)) break;
  }

  json::Builder b;
  b.beginObject().key("commits").beginArray();
  std::string text;
  for (const store::Row& r : found) {
    b.beginObject().key("commit").string(r.SHA).key("date").string(r.Timestamp).key("author").string(r.Author);
    b.key("subject").string(r.Subject).key("prompt").string(text::toValidUtf8(r.Prompt)).endObject();
    // Shows the first 12 characters of the commit name and the first 10 of the timestamp, the date
    // part.
    text += r.SHA.substr(0, 12) + "  " + r.Timestamp.substr(0, 10) + "  " + text::toValidUtf8(r.Subject) + "\n";
    std::string prompt = text::toValidUtf8(r.Prompt);
    // Newlines become spaces so each prompt stays on one indented line.
    std::replace(prompt.begin(), prompt.end(), '\n', ' ');
    if (!prompt.empty()) text += "    prompt: " + prompt + "\n";
  }
  b.endArray().endObject();
  // The JSON still holds an empty commits array.
  if (found.empty()) text = "No commit of this branch carries a session.\n";
  return ToolOutput{b.take(), std::move(text)};
}

}  // namespace

// Gives one call a store tied to that call's cancellation flag.
Result<std::unique_ptr<CallStore>> storeFor(const StoreResult& base, const CallContext& ctx) {
  if (!base) return fail(Error::wrap("cannot open the repository: ", base.error()));
  // The store keeps a pointer to call->context, so the context lives on the heap inside CallStore
  // and must stay alive, unmoved, as long as the store does.
  auto call = std::make_unique<CallStore>();
  call->context.cancelled = &ctx.cancelled;
  call->store = (*base)->withContext(&call->context);
  return call;
}

std::vector<Tool> sessionTools(StoreResult store, ToolLimits limits) {
  // Shared so that both tools' lambdas use one store result that outlives this function.
  auto base = std::make_shared<const StoreResult>(std::move(store));
  std::vector<Tool> tools;

  Tool show;
  show.name = "show_session";
  show.title = "Show a commit's sessions";
  // Embeds the configured limits so the text matches the cuts showSession makes.
  show.description =
      "The sessions recorded on one commit: the prompt that asked for the change, the agent's reasoning, test "
      "output and review feedback, each with the time it was recorded, with the commit's subject and author and, "
      "as asked, its diff stat or its full diff. Long texts are cut (each field after " +
      std::to_string(limits.fieldBytes) + " bytes, the full diff after " + std::to_string(limits.fullDiffBytes) +
      ") and end in a marker that says how much is left out; name the field (with the session and an offset) to "
      "read the rest a part at a time.";
  // Only commit is required; session, offset and max_bytes are refused by showSession unless field
  // is also given.
  show.params = {
      Param::string("commit", "Any revision git understands: a commit name (abbreviated or whole), HEAD~2, a branch.")
          .needed(),
      Param::string("diff", "What to include of the commit's changes: none, stat (the default) or full.",
                    {"none", "stat", "full"}),
      Param::string("field", "Give only this text, from offset on: a field of one session, or diff for the full diff.",
                    partChoices()),
      Param::integer("session", "With field: which session of the note, from 0 (default 0).", 0,
                     std::numeric_limits<std::int32_t>::max()),
      Param::integer("offset", "With field: the byte to start at (default 0; a cut text's marker names it).", 0,
                     std::numeric_limits<std::int64_t>::max()),
      Param::integer("max_bytes",
                     "With field: how many bytes to give at most (default " + std::to_string(limits.partBytes) + ").",
                     1, static_cast<std::int64_t>(limits.maxPartBytes)),
  };
  // extraRequired is empty, so text, cut, diff and part stay optional, as they are only written in
  // some answers.
  show.outputSchema =
      commitSchema(R"J(,"text":{"type":"string","description":"text the note holds beside its sessions"},)J"
                   R"J("cut":{"type":"array","items":{"type":"object","properties":{)J"
                   R"J("session":{"type":"integer"},"field":{"type":"string"},)J"
                   R"J("shown":{"type":"integer","description":"the bytes shown, from the start"},)J"
                   R"J("bytes":{"type":"integer","description":"the whole text's size"}},)J"
                   R"J("required":["session","field","shown","bytes"]},"description":"the texts cut short"},)J"
                   R"J("diff":{"type":"object","properties":{"mode":{"type":"string","enum":["none","stat","full"]},)J"
                   R"J("text":{"type":"string"},"truncated":{"type":"boolean"},)J"
                   R"J("bytes":{"type":"integer","description":"the whole diff's size"}},)J"
                   R"J("required":["mode","text","truncated","bytes"]},)J"
                   R"J("part":{"type":"object","description":"with field: the part of the text asked for",)J"
                   R"J("properties":{"field":{"type":"string"},"session":{"type":"integer"},)J"
                   R"J("offset":{"type":"integer"},"text":{"type":"string"},)J"
                   R"J("bytes":{"type":"integer","description":"the whole text's size"},)J"
                   R"J("next_offset":{"type":"integer","description":"where the next part starts"},)J"
                   R"J("left":{"type":"integer","description":"the bytes after this part"}},)J"
                   R"J("required":["field","offset","text","bytes","next_offset","left"]})J",
                   "");
  // Captures the shared store result and a copy of the limits, so the tool stays usable after
  // sessionTools returns.
  show.call = [base, limits](const Args& a, const CallContext& ctx) { return showSession(*base, limits, a, ctx); };
  tools.push_back(std::move(show));

  Tool log;
  log.name = "log_sessions";
  log.title = "List recent commits with sessions";
  log.description =
      "The newest commits of the current branch that carry recorded sessions, newest first, each with its author "
      "date (when the change was written, as git records it), author, subject and the start of its first prompt. "
      "Use show_session for a commit's whole sessions.";
  log.params = {Param::integer("limit", "How many commits to list (default 20).", 1, 500)};
  log.outputSchema =
      R"J({"type":"object","properties":{"commits":{"type":"array","items":{"type":"object","properties":{)J"
      R"J("commit":{"type":"string"},"date":{"type":"string","description":"the commit's author date (RFC 3339)"},)J"
      R"J("author":{"type":"string"},)J"
      R"J("subject":{"type":"string"},"prompt":{"type":"string","description":"the start of the first prompt"}},)J"
      R"J("required":["commit","date","author","subject","prompt"]}}},"required":["commits"]})J";
  // Same captures as show_session: both tools read through one store result.
  log.call = [base, limits](const Args& a, const CallContext& ctx) { return logSessions(*base, limits, a, ctx); };
  tools.push_back(std::move(log));
  return tools;
}

}  // namespace vorl::mcp
