#pragma once
// End-to-end tests use the shared scratch-repository fixture under their own
// namespace.
#include "support/temp_repo.hpp"

namespace vorl::e2e {

using test::Ran;
using test::RunOptions;
using test::TempDir;
using test::TempRepo;
using test::vorlBin;

}  // namespace vorl::e2e
