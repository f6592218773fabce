#pragma once
// Test helper: a throw-away git repository in a fresh temporary directory,
// with git isolated from the machine's configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace vorl::gitutil::testing {

// Points git at an empty home and no system configuration. Called before any
// git runs; tests run on one thread, so changing the environment is safe.
inline void isolate_git_environment(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CEILING_DIRECTORIES", home.parent_path().c_str(), 1);
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
}

class TempRepo {
 public:
  TempRepo() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorl-git-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    base_ = std::filesystem::canonical(tmpl);
    dir_ = base_ / "repo";
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(base_ / "home");
    isolate_git_environment(base_ / "home");
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test User"});
    git({"config", "user.email", "test@example.com"});
    git({"config", "commit.gpgsign", "false"});
  }
  ~TempRepo() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& base() const { return base_; }
  std::string root() const { return dir_.string(); }

  // Runs git in the repository; fails the test when git fails.
  std::string git(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    args.insert(args.begin(), {"-C", dir_.string()});
    proc::Options opts;
    opts.input = std::move(input);
    opts.timeout_ms = 30000;
    auto r = proc::run("git", args, opts);
    EXPECT_TRUE(r && r->ok()) << "git " << args[2] << ": " << (r ? r->err : r.error().message());
    if (!r) return {};
    std::string out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void write(const std::string& name, const std::string& content) const {
    auto p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  // Writes a file, stages it and commits; returns the new commit's name.
  std::string commit(const std::string& message, const std::string& file = "f.txt",
                     const std::string& content = "") const {
    write(file, content.empty() ? message + "\n" : content);
    git({"add", file});
    git({"commit", "-q", "-m", message});
    return git({"rev-parse", "HEAD"});
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path dir_;
};

}  // namespace vorl::gitutil::testing
