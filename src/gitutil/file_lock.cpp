#include "gitutil/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vorl::gitutil::detail {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Status FileLock::acquire(const std::string& path, std::chrono::steady_clock::duration wait,
                         const std::string& prefix, const std::string& holder) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return fail(prefix + "open lock " + path + ": " + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(prefix + "lock " + path + ": " + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(prefix + "lock " + path + " still held by " + holder + " after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + "s");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace vorl::gitutil::detail
