#pragma once
// An in-memory notes store for the unit tests of the commands and of the
// viewer's handlers, where real git adds nothing: a history, notes and
// settings held in memory, shared by every copy of the store (withContext)
// so that a test can look at what a command wrote.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace vorl::test {

class FakeStore final : public store::Store {
 public:
  struct Commit {
    std::string sha;  // 40 hex digits
    std::string subject;
    std::string author = "A U Thor <author@example.com>";
    std::string timestamp = "2024-05-01T10:00:00+02:00";
    std::string diffStat;
    std::string display;  // what show gives; "" makes show fail
    std::string patchId;  // the change it makes, for pair; "" for none
  };

  struct Data {
    std::string root = "/fake/repo";
    std::vector<Commit> history;               // newest first; HEAD is the first
    std::map<std::string, std::string> notes;  // by full commit name, as git prints them
    std::optional<std::string> failNoteOf;     // the commit whose note lookup fails
    bool redacts = true;
    std::vector<std::string> remotes;            // for configure and sync
    std::vector<std::string> configured;         // the remotes configure was asked for
    // The fetch refspecs that replace the local notes: configure deals with
    // those of scope "local" (and they are gone) and reports the others.
    std::vector<store::OverwritingRefspec> overwriting;
    // Each remote's notes, for sync; a remote missing here has none yet.
    std::map<std::string, std::map<std::string, std::string>> remoteNotes;
    std::optional<std::string> syncFailure;      // sync fails with this message
    std::vector<const proc::Context*> contexts;  // every context a copy was made for
    // For the questions of search and why: the commits of a range and/or
    // paths, keyed by the range, " -- " and the paths joined by spaces
    // (absent: the question fails); the objects no branch reaches; dates
    // (others are read as Unix seconds); blame output by "revision:path"
    // (the lines asked for are recorded, not looked at).
    std::map<std::string, std::vector<std::string>> commitsOf;
    std::vector<std::string> offBranch;
    std::map<std::string, std::int64_t> dates;
    std::map<std::string, std::string> blames;
    std::vector<store::BlameRequest> blamed;  // every blame asked for
    std::optional<std::string> failEachNote;  // eachNote fails with this after handing over every note
  };

  FakeStore() : data_(std::make_shared<Data>()) {}
  explicit FakeStore(std::shared_ptr<Data> data) : data_(std::move(data)) {}

  Data& data() const { return *data_; }

  // Adds a commit on top of the history and returns its name; the name is
  // made from the subject, so that tests can predict it.
  std::string add(const std::string& subject);
  // Stores a note as git would print it (with a final line feed).
  void note(const std::string& sha, const std::string& bytes);

  const std::string& root() const override { return data_->root; }
  std::unique_ptr<Store> withContext(const proc::Context* ctx) const override;
  Result<std::string> resolve(std::string_view revision) const override;
  Result<std::string> findCommit(std::string_view revision) const override;
  Result<std::optional<store::Note>> read(std::string_view revision) const override;
  Status write(const std::string& commit, std::string_view note) const override;
  store::Listing list(const store::ListQuery& query) const override;
  store::CommitFacts facts(const std::string& commit) const override;
  Result<std::string> show(std::string_view revision) const override;
  Result<std::string> commit(const store::CommitRequest& request) const override;
  Result<bool> update(const std::string& commit, const store::NoteChange& change) const override;
  Result<std::size_t> updateMany(const std::vector<std::string>& commits, const store::NotesChange& change,
                                 std::string_view why) const override;
  Result<std::vector<std::optional<store::Note>>> readMany(const std::vector<std::string>& commits) const override;
  Result<std::vector<store::RangeCommit>> range(std::string_view range) const override;
  Result<store::Pairing> pair(std::string_view from, std::string_view to) const override;
  Result<store::SyncReport> sync(const store::SyncRequest& request) const override;
  Result<store::Configured> configure(const std::string& remote) const override;
  Result<std::vector<store::OverwritingRefspec>> overwritingRefspecs() const override;
  bool redacts() const override { return data_->redacts; }
  Status eachNote(const store::NoteFilter& filter, const store::NoteVisitor& visit) const override;
  Result<std::vector<std::string>> offBranch(const std::vector<std::string>& objects) const override;
  Result<std::int64_t> date(std::string_view text) const override;
  Result<std::string> blame(const store::BlameRequest& request) const override;

 private:
  const Commit* find(const std::string& sha) const;
  std::shared_ptr<Data> data_;
};

}  // namespace vorl::test
