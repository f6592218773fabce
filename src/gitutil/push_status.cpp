#include "gitutil/push_status.hpp"

#include <array>

#include "common/text.hpp"
#include "gitutil/git.hpp"

namespace vorl::gitutil {
namespace {

// The reasons of a "[rejected]" line that mean the remote's ref moved.
constexpr std::array<std::string_view, 3> kMovedHere = {"fetch first", "non-fast-forward", "stale info"};

// Words of a server's "[remote rejected]" reason that mean the same: the ref
// was not at the value the push expected when the server came to update it.
constexpr std::array<std::string_view, 3> kMovedThere = {"cannot lock ref", "incorrect old value", "but expected"};

// Calls f(line) for each line of s, without its line end.
template <class F>
void eachLine(std::string_view s, F f) {
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
}

// The messages the remote side printed ("remote: ..." lines), joined.
std::string remoteMessages(std::string_view err) {
  std::string out;
  eachLine(err, [&](std::string_view line) {
    if (!line.starts_with("remote:")) return;
    const std::string_view msg = text::trimSpace(line.substr(7));
    if (msg.empty()) return;
    if (!out.empty()) out += "; ";
    out += msg;
  });
  return out;
}

}  // namespace

PushStatus readPushStatus(std::string_view out, std::string_view err, std::string_view ref) {
  // A ref's line: flag, tab, "from:to", tab, summary with an optional
  // " (reason)".
  std::string_view flag, summary;
  bool found = false;
  eachLine(out, [&](std::string_view line) {
    if (found || line.size() < 2 || line[1] != '\t') return;
    const std::size_t tab = line.find('\t', 2);
    if (tab == std::string_view::npos) return;
    const std::string_view refs = line.substr(2, tab - 2);
    const std::size_t colon = refs.rfind(':');
    if (colon == std::string_view::npos || refs.substr(colon + 1) != ref) return;
    found = true;
    flag = line.substr(0, 1);
    summary = line.substr(tab + 1);
  });

  PushStatus st;
  if (!found) {
    st.reason = failureReason(err, "");
    if (st.reason.empty()) st.reason = "git push reported nothing for " + std::string(ref);
    return st;
  }
  switch (flag[0]) {
    case ' ':
    case '+':
    case '-':
    case '*': st.kind = PushStatus::Kind::Updated; return st;
    case '=': st.kind = PushStatus::Kind::UpToDate; return st;
    default: break;
  }
  st.reason = std::string(text::trimSpace(summary));
  std::string_view why;
  if (const std::size_t open = summary.find(" ("); open != std::string_view::npos) {
    why = summary.substr(open + 2);
    if (!why.empty() && why.back() == ')') why.remove_suffix(1);
  }
  const bool rejected = summary.starts_with("[rejected]"), remoteRejected = summary.starts_with("[remote rejected]");
  // A server may give only "(failed to update ref)" and say why in its
  // messages.
  const std::string said = remoteMessages(err);
  bool moved = false;
  for (std::string_view w : kMovedHere) moved = moved || (rejected && why == w);
  for (std::string_view w : kMovedThere) {
    moved = moved || (remoteRejected && (why.find(w) != std::string_view::npos || said.find(w) != std::string::npos));
  }
  if (!said.empty()) st.reason += ": " + said;
  if (moved) st.kind = PushStatus::Kind::Moved;
  return st;
}

}  // namespace vorl::gitutil
