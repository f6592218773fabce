// Measures the transcript reader alone: reads FILE with Parse several times
// and prints the throughput in MB/s (10^6 bytes per second), best and median,
// with what was extracted.
//
//   transcript_parse_bench FILE [runs]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "transcript/transcript.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: transcript_parse_bench FILE [runs]\n");
    return 2;
  }
  const char* path = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  struct stat st{};
  if (::stat(path, &st) != 0) {
    std::perror(path);
    return 1;
  }
  double mb = static_cast<double>(st.st_size) / 1e6;
  std::vector<double> secs;
  vorl::transcript::Extract last;
  for (int i = 0; i < runs; ++i) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
      std::perror(path);
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto r = vorl::transcript::Parse(fd, path);
    auto t1 = std::chrono::steady_clock::now();
    ::close(fd);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    secs.push_back(std::chrono::duration<double>(t1 - t0).count());
    last = std::move(*r);
  }
  std::sort(secs.begin(), secs.end());
  double median = secs[secs.size() / 2];
  std::printf("Parse %s: %.1f MB, %d runs: best %.1f MB/s, median %.1f MB/s (%.1f ms)\n", path, mb, runs,
              mb / secs.front(), mb / median, median * 1e3);
  std::printf("  prompts %zu (%zu bytes), text blocks %zu, thinking blocks %zu, session %s\n", last.Prompts.size(),
              last.Prompt().size(), last.Text.size(), last.Thinking.size(), last.SessionID.c_str());
  return 0;
}
