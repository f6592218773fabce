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
  };

  struct Data {
    std::string root = "/fake/repo";
    std::vector<Commit> history;               // newest first; HEAD is the first
    std::map<std::string, std::string> notes;  // by full commit name, as git prints them
    std::optional<std::string> failNoteOf;     // the commit whose note lookup fails
    bool redacts = true;
    std::vector<std::string> remotes;            // for configure
    std::vector<std::string> configured;         // the remotes configure was asked for
    std::vector<const proc::Context*> contexts;  // every context a copy was made for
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
  Result<std::optional<store::Note>> read(std::string_view revision) const override;
  Status write(const std::string& commit, std::string_view note) const override;
  store::Listing list(const store::ListQuery& query) const override;
  store::CommitFacts facts(const std::string& commit) const override;
  Result<std::string> show(std::string_view revision) const override;
  Result<std::string> commit(const store::CommitRequest& request) const override;
  Result<bool> configure(const std::string& remote) const override;
  bool redacts() const override { return data_->redacts; }

 private:
  const Commit* find(const std::string& sha) const;
  std::shared_ptr<Data> data_;
};

}  // namespace vorl::test
