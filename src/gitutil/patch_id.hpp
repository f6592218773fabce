#pragma once
// Pairing commits with their rebased or cherry-picked twins by the patch id
// that `git patch-id --stable` gives each commit's change: the same change
// applied elsewhere has the same patch id, whatever its parent.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorl::gitutil {

// The lines of `git patch-id --stable` fed commits with their patches:
// "<patch id> <commit>" for each commit that changes something. Lines of
// another shape are skipped. Maps each commit to its patch id.
std::map<std::string, std::string> readPatchIds(std::string_view out);

struct Pairing {
  std::vector<std::pair<std::string, std::string>> pairs;  // a commit of `from`, its twin in `to`
  std::vector<std::string> unpaired;                       // commits of `from` without one, in order
};

// Pairs each commit of `from` with a commit of `to` that has the same patch
// id, one to one: commits that share a patch id are paired in the order
// given (oldest first, as a rebase replays them). A commit without a patch
// id (one that changes nothing, a merge) has no twin.
Pairing pairByPatchId(const std::vector<std::string>& from, const std::vector<std::string>& to,
                      const std::map<std::string, std::string>& patchIds);

}  // namespace vorl::gitutil
