#pragma once
// An exclusive advisory lock on a file (flock), for coordinating runs of this
// program with each other. It is released when the holder goes out of scope
// or the process ends, so a crashed run leaves no stale lock behind.
#include <chrono>
#include <string>

#include "common/error.hpp"

namespace vorl::gitutil::detail {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Creates `path` if needed and waits up to `wait` for the lock. Errors
  // begin with `prefix` and name the path; `holder` says who else holds it
  // ("another writer").
  Status acquire(const std::string& path, std::chrono::steady_clock::duration wait, const std::string& prefix,
                 const std::string& holder);

 private:
  int fd_ = -1;
};

}  // namespace vorl::gitutil::detail
