// Reads arbitrary bytes as `git config -z --show-scope --show-origin
// --get-regexp` output of remotes' fetch refspecs. Every refspec found to
// overwrite the notes ref must be one of the input's, forced or the exact
// one, with a remote and the source ref that fills the notes ref.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gitutil/git.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const auto& r : vorl::gitutil::overwritingRefspecs(in)) {
    if (r.refspec.empty() || in.find(r.refspec) == std::string_view::npos) std::abort();
    if (in.find(r.remote) == std::string_view::npos || r.source.empty()) std::abort();
    if (r.pattern && !r.refspec.starts_with('+')) std::abort();
    if (r.pattern != (r.refspec.find('*') != std::string_view::npos)) std::abort();
  }
  return 0;
}
