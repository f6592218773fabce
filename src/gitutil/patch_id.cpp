/*
 * Turns the output of `git patch-id --stable` into a map from commit to patch id, then pairs
 * commits of two lists one to one by that id, in the order the lists give them.
 */
#include "gitutil/patch_id.hpp"

#include <algorithm>
#include <deque>

namespace vorl::gitutil {
namespace {

// A full object name: 40 (SHA-1) or 64 (SHA-256) lower-case hexadecimal
// digits.
bool objectName(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::map<std::string, std::string> readPatchIds(std::string_view out) {
  std::map<std::string, std::string> ids;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    // The last line may lack a line feed; it is still read, and the loop ends after it.
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, sp), commit = line.substr(sp + 1);
    // A line ending in "\r" leaves a 41-character commit, so it is skipped; a commit listed twice
    // keeps its first id, as emplace does not overwrite.
    if (objectName(id) && objectName(commit)) ids.emplace(commit, id);
  }
  return ids;
}

Pairing pairByPatchId(const std::vector<std::string>& from, const std::vector<std::string>& to,
                      const std::map<std::string, std::string>& patchIds) {
  // The commits of `to` not yet taken, by patch id, oldest first.
  std::map<std::string, std::deque<std::string>> free;
  for (const std::string& c : to) {
    if (auto it = patchIds.find(c); it != patchIds.end()) free[it->second].push_back(c);
  }
  Pairing p;
  for (const std::string& c : from) {
    auto it = patchIds.find(c);
    auto twins = it == patchIds.end() ? free.end() : free.find(it->second);
    // A patch id whose twins were all taken keeps an empty queue, so a later commit of that change
    // goes unpaired.
    if (twins == free.end() || twins->second.empty()) {
      p.unpaired.push_back(c);
      continue;
    }
    p.pairs.emplace_back(c, twins->second.front());
    twins->second.pop_front();
  }
  return p;
}

}  // namespace vorl::gitutil
