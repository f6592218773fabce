#include "support/temp_repo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/process.hpp"
#include "common/text.hpp"

namespace vorl::test {

namespace fs = std::filesystem;

namespace {

// Tests may leave directories without write or search permission behind;
// give them back so that the removal can descend into them.
void makeRemovable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace

std::string vorlBin() { return VORL_BIN; }

TempDir::TempDir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string templ = (tmp / "vorl-e2e-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << " failed";
    return;
  }
  base_ = fs::canonical(templ).string();
  fs::create_directories(fs::path(base_) / "home");
  fs::create_directories(fs::path(base_) / "work");
  root_ = base_ + "/work";
}

TempDir::~TempDir() {
  if (base_.empty()) return;
  makeRemovable(base_);
  std::error_code ec;
  fs::remove_all(base_, ec);
}

std::string TempDir::path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

void TempDir::write(std::string_view rel, std::string_view content) const {
  const fs::path p = path(rel);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) ADD_FAILURE() << "cannot write " << p;
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream f(path(rel), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> TempDir::env() const {
  return {"HOME=" + base_ + "/home", "XDG_CONFIG_HOME=" + base_ + "/home/.config", "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C"};
}

void TempDir::isolateThisProcess() const {
  for (const std::string& entry : env()) {
    const std::size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  ::setenv("GIT_CEILING_DIRECTORIES", fs::path(base_).parent_path().c_str(), 1);
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) ::unsetenv(name);
}

Ran TempDir::exec(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts) const {
  proc::Options po;
  po.cwd = opts.cwd.empty() ? root_ : opts.cwd;
  if (opts.input) po.input = *opts.input;
  // A test's own entry replaces the default of the same name (LC_ALL, say).
  for (const auto& entry : env()) {
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(opts.env.begin(), opts.env.end(),
                                      [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (!replaced) po.env.push_back(entry);
  }
  po.env.insert(po.env.end(), opts.env.begin(), opts.env.end());
  po.timeoutMs = opts.timeoutMs;
  Ran r;
  auto outcome = proc::run(program, args, po);
  if (!outcome) {
    ADD_FAILURE() << "cannot start " << program << ": " << outcome.error().message();
    return r;
  }
  r.code = outcome->exitCode;
  r.out = std::move(outcome->out);
  r.err = std::move(outcome->err);
  r.timedOut = outcome->timedOut;
  if (r.timedOut)
    ADD_FAILURE() << program << " " << text::join(args, " ") << ": killed after " << opts.timeoutMs << " ms";
  return r;
}

Ran TempDir::vorl(const std::vector<std::string>& args, const RunOptions& opts) const {
  return exec(vorlBin(), args, opts);
}

TempRepo::TempRepo() {
  if (base_.empty()) return;
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.com"});
  git({"config", "commit.gpgsign", "false"});
}

Ran TempRepo::gitRan(const std::vector<std::string>& args, const RunOptions& opts) const {
  std::vector<std::string> full = {"-C", root_};
  full.insert(full.end(), args.begin(), args.end());
  return exec("git", full, opts);
}

std::string TempRepo::git(const std::vector<std::string>& args) const {
  Ran r = gitRan(args);
  if (r.code != 0) ADD_FAILURE() << "git " << text::join(args, " ") << " exited " << r.code << ": " << r.err;
  return r.out;
}

std::string TempRepo::commitFile(std::string_view rel, std::string_view content, const std::string& message) const {
  write(rel, content);
  git({"add", "--", std::string(rel)});
  git({"commit", "-q", "-m", message});
  return head();
}

std::string TempRepo::head() const {
  Ran r = gitRan({"rev-parse", "--verify", "-q", "HEAD"});
  if (r.code != 0) return "";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::optional<std::string> TempRepo::note(const std::string& rev) const {
  Ran r = gitRan({"notes", "--ref=refs/notes/sessions", "show", rev});
  if (r.code != 0) return std::nullopt;
  return r.out;
}

int TempRepo::commitCount() const {
  Ran r = gitRan({"rev-list", "--count", "HEAD"});
  if (r.code != 0) return 0;
  return std::stoi(r.out);
}

}  // namespace vorl::test
