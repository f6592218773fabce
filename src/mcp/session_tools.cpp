#include "mcp/session_tools.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "json/writer.hpp"
#include "mcp/render.hpp"

namespace vorl::mcp {

namespace {

using Answer = std::expected<ToolOutput, ToolError>;

std::unexpected<ToolError> failed(std::string message) { return std::unexpected(ToolError{std::move(message), ""}); }

std::string commitSchema(std::string_view extraProperties, std::string_view extraRequired) {
  return std::string(R"J({"type":"object","properties":{)J"
                     R"J("commit":{"type":"string","description":"the commit's full name"},)J"
                     R"J("subject":{"type":"string"},"author":{"type":"string"},)J"
                     R"J("sessions":{"type":"array","items":)J") +
         std::string(sessionSchema()) + "}" + std::string(extraProperties) +
         R"J(},"required":["commit","subject","author","sessions")J" + std::string(extraRequired) + "]}";
}

// show_session: a commit's sessions, with its diff as asked.
Answer showSession(const StoreResult& base, const ToolLimits& limits, const Args& args, const CallContext& ctx) {
  auto cs = storeFor(base, ctx);
  if (!cs) return failed(cs.error().message());
  const store::Store& st = *(*cs)->store;
  const std::string& rev = *args.string("commit");
  const std::string mode = args.string("diff") ? *args.string("diff") : "stat";

  auto commit = st.resolve(rev);
  if (!commit) return failed("revision " + text::quote(rev) + " does not name a commit: " + commit.error().message());
  auto note = st.read(*commit);
  if (!note) return failed("cannot read the note of " + *commit + ": " + note.error().message());
  std::vector<session::Session> sessions;
  std::string noteText;  // what the note holds beside its sessions
  if (*note) {
    session::NoteContent content = (*note)->content();
    for (auto& n : content.sessions) sessions.push_back(std::move(n.session));
    noteText = text::toValidUtf8(content.text());
  }
  const store::CommitFacts facts = st.facts(*commit);

  std::string diff;
  if (mode == "stat") diff = facts.diffStat;
  if (mode == "full") {
    auto display = st.show(*commit);
    if (!display) return failed("cannot show " + *commit + ": " + display.error().message());
    diff = std::move(*display);
  }
  const Clip cut = clip(diff, mode == "full" ? limits.fullDiffBytes : diff.size());
  const std::string shown = text::toValidUtf8(cut.kept);

  json::Builder b;
  b.beginObject().key("commit").string(*commit).key("subject").string(facts.subject);
  b.key("author").string(facts.author).key("sessions").beginArray();
  for (const session::Session& s : sessions) writeSession(b, s);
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
  if (mode != "none" && !diff.empty()) {
    text += "\n--- diff ---\n";
    text += shown;
    if (!shown.ends_with('\n')) text += '\n';
    if (cut.truncated) text += truncationMarker(cut.kept.size(), diff.size()) + "\n";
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
  const auto want = static_cast<std::size_t>(args.integer("limit").value_or(20));

  std::vector<store::Row> found;
  for (std::int64_t window = std::max<std::int64_t>(static_cast<std::int64_t>(want) * 10, 200);; window *= 8) {
    const store::Listing listing = st.list({.limit = window, .promptBytes = limits.promptPreviewBytes});
    found.clear();
    for (const store::Row& r : listing.rows) {
      if (r.HasNote && found.size() < want) found.push_back(r);
    }
    if (listing.error && found.size() < want) return failed("cannot list the history: " + listing.error->message());
    if (found.size() == want || listing.rows.size() < static_cast<std::size_t>(window)) break;
  }

  json::Builder b;
  b.beginObject().key("commits").beginArray();
  std::string text;
  for (const store::Row& r : found) {
    b.beginObject().key("commit").string(r.SHA).key("date").string(r.Timestamp).key("author").string(r.Author);
    b.key("subject").string(r.Subject).key("prompt").string(text::toValidUtf8(r.Prompt)).endObject();
    text += r.SHA.substr(0, 12) + "  " + r.Timestamp.substr(0, 10) + "  " + text::toValidUtf8(r.Subject) + "\n";
    std::string prompt = text::toValidUtf8(r.Prompt);
    std::replace(prompt.begin(), prompt.end(), '\n', ' ');
    if (!prompt.empty()) text += "    prompt: " + prompt + "\n";
  }
  b.endArray().endObject();
  if (found.empty()) text = "No commit of this branch carries a session.\n";
  return ToolOutput{b.take(), std::move(text)};
}

}  // namespace

Result<std::unique_ptr<CallStore>> storeFor(const StoreResult& base, const CallContext& ctx) {
  if (!base) return fail(Error::wrap("cannot open the repository: ", base.error()));
  auto call = std::make_unique<CallStore>();
  call->context.cancelled = &ctx.cancelled;
  call->store = (*base)->withContext(&call->context);
  return call;
}

std::vector<Tool> sessionTools(StoreResult store, ToolLimits limits) {
  auto base = std::make_shared<const StoreResult>(std::move(store));
  std::vector<Tool> tools;

  Tool show;
  show.name = "show_session";
  show.title = "Show a commit's sessions";
  show.description =
      "The sessions recorded on one commit: the prompt that asked for the change, the agent's reasoning, test "
      "output and review feedback, with the commit's subject and author and, as asked, its diff stat or its full "
      "diff (cut after " +
      std::to_string(limits.fullDiffBytes) + " bytes, with a marker saying so).";
  show.params = {
      Param::string("commit", "Any revision git understands: a commit name (abbreviated or whole), HEAD~2, a branch.")
          .needed(),
      Param::string("diff", "What to include of the commit's changes: none, stat (the default) or full.",
                    {"none", "stat", "full"}),
  };
  show.outputSchema =
      commitSchema(R"J(,"text":{"type":"string","description":"text the note holds beside its sessions"},)J"
                   R"J("diff":{"type":"object","properties":{"mode":{"type":"string","enum":["none","stat","full"]},)J"
                   R"J("text":{"type":"string"},"truncated":{"type":"boolean"},)J"
                   R"J("bytes":{"type":"integer","description":"the whole diff's size"}},)J"
                   R"J("required":["mode","text","truncated","bytes"]})J",
                   R"J(,"diff")J");
  show.call = [base, limits](const Args& a, const CallContext& ctx) { return showSession(*base, limits, a, ctx); };
  tools.push_back(std::move(show));

  Tool log;
  log.name = "log_sessions";
  log.title = "List recent commits with sessions";
  log.description =
      "The newest commits of the current branch that carry recorded sessions, newest first, each with its date, "
      "author, subject and the start of its prompt. Use show_session for a commit's whole sessions.";
  log.params = {Param::integer("limit", "How many commits to list (default 20).", 1, 500)};
  log.outputSchema =
      R"J({"type":"object","properties":{"commits":{"type":"array","items":{"type":"object","properties":{)J"
      R"J("commit":{"type":"string"},"date":{"type":"string"},"author":{"type":"string"},)J"
      R"J("subject":{"type":"string"},"prompt":{"type":"string","description":"the start of the first prompt"}},)J"
      R"J("required":["commit","date","author","subject","prompt"]}}},"required":["commits"]})J";
  log.call = [base, limits](const Args& a, const CallContext& ctx) { return logSessions(*base, limits, a, ctx); };
  tools.push_back(std::move(log));
  return tools;
}

}  // namespace vorl::mcp
