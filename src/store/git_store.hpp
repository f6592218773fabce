#pragma once
// The notes store on git: every answer comes from a git child process run
// in the repository (src/gitutil), none from a cache.
#include "gitutil/git.hpp"
#include "store/store.hpp"

namespace vorl::store {

class GitStore final : public Store {
 public:
  // `lookup` says how listings learn which commits have notes: in a fixed
  // number of git runs (Batched, as the commands do), or one run per commit
  // (PerCommit, the reference the batched answers are tested against).
  explicit GitStore(gitutil::Repo repo, gitutil::Lookup lookup = gitutil::Lookup::Batched)
      : repo_(std::move(repo)), lookup_(lookup) {}

  const std::string& root() const override { return repo_.Root; }
  std::unique_ptr<Store> withContext(const proc::Context* ctx) const override;
  Result<std::string> resolve(std::string_view revision) const override;
  Result<std::string> findCommit(std::string_view revision) const override;
  Result<std::optional<Note>> read(std::string_view revision) const override;
  Status write(const std::string& commit, std::string_view note) const override;
  Listing list(const ListQuery& query) const override;
  CommitFacts facts(const std::string& commit) const override;
  Result<std::string> show(std::string_view revision) const override;
  Result<std::string> showColored(std::string_view revision) const override;
  Status showEach(std::string_view revision, const std::function<void(std::string_view)>& take) const override;
  std::string pager() const override;
  Result<std::string> commit(const CommitRequest& request) const override;
  Result<bool> update(const std::string& commit, const NoteChange& change) const override;
  Result<std::size_t> updateMany(const std::vector<std::string>& commits, const NotesChange& change,
                                 std::string_view why) const override;
  Result<std::vector<std::optional<Note>>> readMany(const std::vector<std::string>& commits) const override;
  Result<std::vector<RangeCommit>> range(std::string_view range) const override;
  Result<Pairing> pair(std::string_view from, std::string_view to) const override;
  Result<SyncReport> sync(const SyncRequest& request) const override;
  Result<Configured> configure(const std::string& remote) const override;
  Result<std::vector<OverwritingRefspec>> overwritingRefspecs() const override;
  bool redacts() const override;
  std::string identity() const override;
  Result<NotesSetupState> setupState(const std::string& remote) const override;
  Result<NotesDivergence> divergence(const std::string& remote) const override;
  Result<PurgeReport> purge(const std::string& remote) const override;
  Status eachNote(const NoteFilter& filter, const NoteVisitor& visit) const override;
  Result<std::vector<std::string>> offBranch(const std::vector<std::string>& objects) const override;
  Result<std::int64_t> date(std::string_view text) const override;
  Result<std::string> blame(const BlameRequest& request) const override;

 private:
  // The porcelain of a blame with the boundary mark of root commits taken
  // away.
  Result<std::string> unmarkRoots(std::string porcelain) const;
  // The listing of every commit looked at, and of the commits with notes
  // found walking back (ListQuery::notedOnly).
  Listing listLooked(const ListQuery& query) const;
  Listing listNoted(const ListQuery& query) const;
  // The error for a failed git run on `revision`: in the user's words when
  // the revision names no commit, else `cause`.
  Error revisionError(std::string_view revision, const Error& cause) const;

  gitutil::Repo repo_;
  gitutil::Lookup lookup_;
};

}  // namespace vorl::store
