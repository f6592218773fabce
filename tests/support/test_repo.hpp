#pragma once
// The shared scratch-repository fixture as the gitutil tests use it: git runs
// inside the test process, so the fixture's environment is applied to the
// process, and git's output comes back without its final line feeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/temp_repo.hpp"

namespace vorl::testing {

class TempRepo : public test::TempRepo {
 public:
  TempRepo() { isolateThisProcess(); }

  std::filesystem::path dir() const { return root(); }
  std::filesystem::path base() const { return test::TempRepo::base(); }

  // Runs git in the repository and returns its output without the final line
  // feeds; fails the test when git fails.
  std::string git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    test::Ran r = gitRan(args, {.input = std::move(input)});
    EXPECT_EQ(r.code, 0) << "git " << (args.empty() ? "" : args[0]) << ": " << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // Writes a file, stages it and commits; returns the new commit's name.
  std::string commit(const std::string& message, const std::string& file = "f.txt",
                     const std::string& content = "") const {
    return commitFile(file, content.empty() ? message + "\n" : content, message);
  }
};

}  // namespace vorl::testing
