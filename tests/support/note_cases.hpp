#pragma once
// Test helper: repositories whose session notes are laid out or damaged in
// the ways a listing has to cope with, shared by the tests that compare the
// batched note lookup with the per-commit one, and a counter of git runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/test_repo.hpp"

namespace vorl::testing {

inline const std::string kNotesRefArg = "--ref=refs/notes/sessions";

inline std::string sessionJSON(const std::string& promptJson) {
  return "{\"version\": 1, \"commit_sha\": \"\", \"message\": \"m\", \"prompt\": " + promptJson +
         ", \"author\": \"A <a@x>\", \"timestamp\": \"2024-05-01T10:00:00Z\"}";
}

// Adds `content` as the session note of `rev` (a loose object).
inline void putNote(const TempRepo& t, const std::string& rev, const std::string& content) {
  t.git({"notes", kNotesRefArg, "add", "-f", "-F", "-", rev}, content);
}

// A linear history of `commits` commits made by one git fast-import run
// (packed, a second apart), with a note on every commit i (1 = oldest) for
// which note(i) is not empty. Returns the commit names, newest first.
inline std::vector<std::string> importHistory(const TempRepo& t, int commits,
                                              const std::function<std::string(int)>& note) {
  std::string in;
  for (int i = 1; i <= commits; ++i) {
    const std::string msg = "change " + std::to_string(i), body = "line " + std::to_string(i) + "\n";
    in += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
    in += "author A <a@x> " + std::to_string(1700000000 + i) + " +0200\n";
    in += "committer A <a@x> " + std::to_string(1700000000 + i) + " +0200\n";
    in += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    in += "M 100644 inline f.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  in += "commit refs/notes/sessions\ncommitter A <a@x> 1800000000 +0000\ndata 5\nnotes\n";
  for (int i = 1; i <= commits; ++i) {
    const std::string n = note(i);
    if (!n.empty()) in += "N inline :" + std::to_string(i) + "\ndata " + std::to_string(n.size()) + "\n" + n + "\n";
  }
  in += "\n";
  t.git({"fast-import", "--quiet"}, in);
  t.git({"reset", "-q", "--hard", "main"});
  std::vector<std::string> shas;
  const std::string list = t.git({"rev-list", "main"});
  for (std::size_t pos = 0; pos < list.size();) {
    const auto nl = list.find('\n', pos);
    shas.push_back(list.substr(pos, nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return shas;
}

// The name of a loose object's file.
inline std::filesystem::path looseObject(const TempRepo& t, const std::string& oid) {
  return t.dir() / ".git" / "objects" / oid.substr(0, 2) / oid.substr(2);
}

// The note object of `sha`.
inline std::string noteObject(const TempRepo& t, const std::string& sha) {
  return t.git({"notes", kNotesRefArg, "list", sha});
}

inline std::string hexToBytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Points the notes ref at a new commit whose tree is made by `git mktree`
// from `entries`, each "<name>" followed by the object it names: a name
// that ends in "/" is a folder made the same way from the entries nested
// under it, any other a note file. Names may be anything git allows, so the
// tree can be laid out as git itself would never write it.
struct TreeSpec {
  std::string name;
  std::string blob;              // for a file: its content
  std::vector<TreeSpec> nested;  // for a folder
};
inline std::string makeTree(const TempRepo& t, const std::vector<TreeSpec>& entries) {
  std::string in;
  for (const auto& e : entries) {
    if (e.name.ends_with("/")) {
      in += "040000 tree " + makeTree(t, e.nested) + "\t" + e.name.substr(0, e.name.size() - 1) + "\n";
    } else {
      in += "100644 blob " + t.git({"hash-object", "-w", "--stdin"}, e.blob) + "\t" + e.name + "\n";
    }
  }
  return t.git({"mktree"}, in);
}
inline void setNotesTree(const TempRepo& t, const std::vector<TreeSpec>& entries) {
  t.git({"update-ref", "refs/notes/sessions", t.git({"commit-tree", makeTree(t, entries), "-m", "notes"})});
}

// Adds `entry` to the folder `folder` of `root`, making the folder when
// there is none of that name yet.
inline void addToFolder(std::vector<TreeSpec>& root, const std::string& folder, TreeSpec entry) {
  auto it = std::find_if(root.begin(), root.end(), [&](const TreeSpec& e) { return e.name == folder + "/"; });
  if (it == root.end()) it = root.insert(root.end(), TreeSpec{folder + "/", "", {}});
  it->nested.push_back(std::move(entry));
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct NoteCase {
  const char* name;
  std::function<void(const TempRepo&)> build;
};

// Every case leaves a history of at least three commits on main.
inline std::vector<NoteCase> noteCases() {
  return {
      {"notes on some commits",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         t.commit("c3");
         const auto c4 = t.commit("c4");
         const auto c5 = t.commit("c5");
         putNote(t, c1, sessionJSON("\"oldest\""));
         putNote(t, c2, "not json at all");
         putNote(t, c4, sessionJSON("\"" + std::string(119, 'x') + "\\u00e9 and more\\nlines\""));
         putNote(t, c5, sessionJSON("\"newest\""));
       }},
      {"no notes ref",
       [](const TempRepo& t) {
         for (const char* m : {"a", "b", "c"}) t.commit(m);
       }},
      {"notes ref names a blob",
       [](const TempRepo& t) {
         for (const char* m : {"a", "b", "c"}) t.commit(m);
         const auto blob = t.git({"hash-object", "-w", "--stdin"}, "not a notes commit\n");
         t.git({"update-ref", "refs/notes/sessions", blob});
       }},
      {"notes ref names the notes tree itself",
       [](const TempRepo& t) {
         for (const char* m : {"a", "b", "c"}) t.commit(m);
         putNote(t, "HEAD~1", sessionJSON("\"via a tree\""));
         t.git({"update-ref", "refs/notes/sessions", t.git({"rev-parse", "refs/notes/sessions^{tree}"})});
       }},
      {"a note's object is missing",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         const auto c3 = t.commit("c3");
         t.commit("c4");
         putNote(t, c1, sessionJSON("\"old\""));
         putNote(t, c2, sessionJSON("\"lost\""));
         putNote(t, c3, sessionJSON("\"kept\""));
         std::filesystem::remove(looseObject(t, noteObject(t, c2)));
       }},
      {"a note's object is a tree",
       [](const TempRepo& t) {
         t.commit("c1");
         const auto c2 = t.commit("c2");
         t.commit("c3");
         // A notes tree whose entry for c2 is a regular file pointing at a
         // tree object, which git can still show.
         const auto tree = t.git({"rev-parse", "HEAD^{tree}"});
         const auto notesTree = t.git({"hash-object", "-t", "tree", "-w", "--stdin"},
                                      "100644 " + c2 + std::string(1, '\0') + hexToBytes(tree));
         const auto commit = t.git({"commit-tree", notesTree, "-m", "notes"});
         t.git({"update-ref", "refs/notes/sessions", commit});
       }},
      {"notes only below the listed commits",
       [](const TempRepo& t) {
         importHistory(t, 205, [](int i) { return i <= 3 ? sessionJSON("\"old " + std::to_string(i) + "\"") : ""; });
       }},
      {"notes holding NUL, 0x1E, 0x1F and batch-like lines",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         const auto c3 = t.commit("c3");
         const auto c4 = t.commit("c4");
         putNote(t, c1, std::string("\0\x1e\x1f", 3) + sessionJSON("\"after NUL\""));
         putNote(t, c2, sessionJSON("\"a\\u0000b\\u001ec\\u001fd\""));
         putNote(t, c3, "x\n" + c4 + " blob 3\nabc\n" + c4 + " missing\n");
         putNote(t, c4, sessionJSON("\"sep \x1e\x1f in place\""));
       }},
      {"notes that decode in part, or with folded keys and odd text",
       [](const TempRepo& t) {
         const std::vector<std::string> notes = {
             sessionJSON("\"fine\"") + " trailing",
             "{\"prompt\": \"typed\", \"message\": 5}",
             "{\"PROMPT\": \"first\", \"pr\\u006fmpt\": \"second\", \"prompt\": null}",
             "null",
             sessionJSON("\"" + std::string(118, 'y') + "\\ud83d\\ude00 cut in a character\""),
             sessionJSON("\"bad \xFF\xE2\x82 bytes \\ud83d lone\""),
             sessionJSON("\"" + std::string(3 << 20, 'z') + "\""),  // many pipe buffers
             sessionJSON("\"" + std::string(3 << 20, 'z') + "\"").substr(1),
         };
         for (std::size_t i = 0; i < notes.size(); ++i) putNote(t, t.commit("c" + std::to_string(i)), notes[i]);
       }},
      {"many notes, fanned out",
       [](const TempRepo& t) {
         importHistory(t, 300, [](int i) { return i % 7 == 0 ? "" : sessionJSON("\"n" + std::to_string(i) + "\""); });
       }},
      {"notes on objects that are not listed commits",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         t.commit("c2");
         t.commit("c3");
         const auto blob = t.git({"hash-object", "-w", "--stdin"}, "some blob\n");
         putNote(t, blob, sessionJSON("\"on a blob\""));
         t.git({"branch", "side", c1});
         t.git({"checkout", "-q", "side"});
         const auto side = t.commit("side", "s.txt");
         t.git({"checkout", "-q", "main"});
         putNote(t, side, sessionJSON("\"on a side branch\""));
       }},
      // Notes trees laid out in ways git reads but never writes: a note can
      // then be found in more than one place, or under a name in capitals.
      {"a note named in capitals",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         t.commit("c3");
         setNotesTree(t, {{upper(c1), sessionJSON("\"upper\""), {}}, {c2, sessionJSON("\"lower\""), {}}});
       }},
      {"names in capitals in fanned-out notes",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         t.commit("c3");
         std::vector<TreeSpec> root;
         addToFolder(root, upper(c1.substr(0, 2)), {c1.substr(2), sessionJSON("\"folder in capitals\""), {}});
         addToFolder(root, c2.substr(0, 2), {upper(c2.substr(2)), sessionJSON("\"name in capitals\""), {}});
         setNotesTree(t, root);
       }},
      {"notes both at the root and in folders, one object noted twice",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         const auto c3 = t.commit("c3");
         std::vector<TreeSpec> root = {{c1, sessionJSON("\"at the root\""), {}}, {c3, "twice, at the root", {}}};
         addToFolder(root, c2.substr(0, 2), {c2.substr(2), sessionJSON("\"in a folder\""), {}});
         addToFolder(root, c3.substr(0, 2), {c3.substr(2), "twice, in a folder", {}});
         setNotesTree(t, root);
       }},
      {"folders two deep",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         t.commit("c2");
         const auto c3 = t.commit("c3");
         std::vector<TreeSpec> root;
         addToFolder(root, c1.substr(0, 2), {c1.substr(2, 2) + "/", "", {{c1.substr(4), "deep", {}}}});
         addToFolder(root, c3.substr(0, 2), {c3.substr(2), sessionJSON("\"shallow\""), {}});
         setNotesTree(t, root);
       }},
      {"a two-digit name that is not a folder, and other files",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         t.commit("c3");
         const std::string p1 = c1.substr(0, 2), p2 = c2.substr(0, 2);
         std::vector<TreeSpec> root;
         addToFolder(root, p2, {c2.substr(2), sessionJSON("\"kept\""), {}});
         addToFolder(root, p2, {"README", "x", {}});
         root.push_back({p1 != p2 ? p1 : p2 == "00" ? "01" : "00", "a file named like a folder", {}});
         root.push_back({"README", "not a note", {}});
         root.push_back({c1 + "0", "one digit too many", {}});
         setNotesTree(t, root);
       }},
      {"files beside fanned-out notes",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         const auto c2 = t.commit("c2");
         t.commit("c3");
         std::vector<TreeSpec> root = {{".gitattributes", "* -text\n", {}}, {"abc", "odd length", {}}};
         addToFolder(root, c1.substr(0, 2), {c1.substr(2), sessionJSON("\"one\""), {}});
         addToFolder(root, c1.substr(0, 2), {"notes.txt", "x", {}});
         addToFolder(root, c2.substr(0, 2), {c2.substr(2), sessionJSON("\"two\""), {}});
         setNotesTree(t, root);
       }},
      {"a repository with SHA-256 object names",
       [](const TempRepo& t) {
         std::filesystem::remove_all(t.dir() / ".git");
         t.git({"init", "-q", "--object-format=sha256", "-b", "main"});
         t.git({"config", "user.name", "Test User"});
         t.git({"config", "user.email", "test@example.com"});
         const auto c1 = t.commit("c1");
         t.commit("c2");
         const auto c3 = t.commit("c3");
         std::vector<TreeSpec> root;
         addToFolder(root, c1.substr(0, 2), {c1.substr(2), sessionJSON("\"one\""), {}});
         addToFolder(root, c3.substr(0, 2), {c3.substr(2), sessionJSON("\"three\""), {}});
         setNotesTree(t, root);
       }},
      {"no notes ref, and a branch named like it",
       [](const TempRepo& t) {
         const auto c1 = t.commit("c1");
         t.commit("c2");
         t.commit("c3");
         // Without a ref of exactly the notes ref's name, git takes the
         // name for this branch: its tree holds a note on c1.
         t.git({"update-ref", "refs/heads/refs/notes/sessions",
                t.git({"commit-tree", makeTree(t, {{c1, sessionJSON("\"on a branch\""), {}}}), "-m", "b"})});
       }},
  };
}

// Parameters over noteCases(), one test each, named after the case.
inline std::vector<std::size_t> noteCaseIndexes() {
  std::vector<std::size_t> out(noteCases().size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}
inline std::string noteCaseName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char c : std::string(noteCases()[info.param].name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Counts the git runs of this process: PATH is pointed at a directory whose
// `git` notes each run in a file and then runs the real git. The previous
// PATH comes back when the counter goes.
class GitCounter {
 public:
  explicit GitCounter(const std::filesystem::path& dir) : dir_(dir), oldPath_(::getenv("PATH")) {
    std::filesystem::create_directories(dir_);
    const auto real = proc::run("sh", {"-c", "command -v git"});
    std::string git = real ? real->out : "git";
    while (!git.empty() && git.back() == '\n') git.pop_back();
    const auto script = dir_ / "git";
    std::ofstream(script) << "#!/bin/sh\nprintf x >>'" << (dir_ / "count").string() << "'\nexec '" << git
                          << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~GitCounter() { ::setenv("PATH", oldPath_.c_str(), 1); }
  GitCounter(const GitCounter&) = delete;
  GitCounter& operator=(const GitCounter&) = delete;

  // Runs since the counter was made or last reset.
  std::size_t runs() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(dir_ / "count", ec);
    return ec ? 0 : static_cast<std::size_t>(n);
  }
  void reset() const { std::filesystem::remove(dir_ / "count"); }

 private:
  std::filesystem::path dir_;
  std::string oldPath_;
};

}  // namespace vorl::testing
