#include <string>

#include "common/process.hpp"
#include "gitutil/git.hpp"

namespace vorl::gitutil {
namespace {

const std::string kRefArg = "--ref=" + std::string(NotesRef);

}  // namespace

Status Repo::AddNote(const std::string& sha, std::string_view content) const {
  proc::Options opts;
  opts.input = std::string(content);
  auto outcome = proc::run("git", {"-C", Root, "notes", kRefArg, "add", "-f", "-F", "-", sha}, opts);
  if (!outcome) return fail(Error::wrap("git notes add: ", outcome.error(), ": "));
  if (!outcome->ok()) return fail(Error::wrap("git notes add: ", Error(outcome->status_text()), ": " + outcome->err));
  return {};
}

Result<std::string> Repo::ShowNote(const std::string& sha) const {
  auto outcome = proc::run("git", {"-C", Root, "notes", kRefArg, "show", sha});
  if (!outcome) return fail(Error::wrap("git notes show: ", outcome.error(), ": "));
  if (!outcome->ok()) {
    if (outcome->err.find("no note found") != std::string::npos) return fail(ErrNoNote);
    return fail(Error::wrap("git notes show: ", Error(outcome->status_text()), ": " + outcome->err));
  }
  return std::move(outcome->out);
}

Status Repo::ConfigureNotes(const std::string& remote) const {
  const std::string ref(NotesRef);
  const std::pair<const char*, std::string> settings[] = {
      {"notes.rewriteRef", ref},
      {"notes.rewrite.amend", "true"},
      {"notes.rewrite.rebase", "true"},
  };
  for (const auto& [key, value] : settings) {
    auto r = run({"config", key, value});
    if (!r) return fail(r.error());
  }

  const std::string refspec = "+" + ref + ":" + ref;
  const std::string key = "remote." + remote + ".fetch";
  auto existing = run({"config", "--get-all", key});
  if (existing && existing->find(refspec) != std::string::npos) return {};

  auto added = run({"config", "--add", key, refspec});
  if (!added) return fail(added.error());
  return {};
}

}  // namespace vorl::gitutil
