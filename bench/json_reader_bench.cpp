// Throughput of the JSON reader on a large session note: several MB of text
// with escapes (line feeds, tabs, quotes, backslashes, \u escapes, surrogate
// pairs) and raw non-ASCII text, in the proportions of agent transcripts.
// Prints MB/s (10^6 bytes per second) for validation alone and for
// validation plus decoding of every string, through the single-pass member
// listing (parse_members) and through parse + members.
//
//   json_reader_bench [megabytes] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace {

// A deterministic text in the escaped form a note stores: lines of prose and
// code of 20 to 100 bytes, each ending in an escaped line feed, with quoted
// words, tabs, backslashes, raw non-ASCII words, and now and then a \u escape
// or an emoji written as a surrogate pair.
std::string escapedText(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"the", "retry", "request", "failed", "with", "backoff", "buffer", "stream",
                                "parser", "reader", "commit", "note", "session", "value", "error", "returns",
                                "function", "handler", "timeout", "config", "a", "of", "to", "in", "is", "and"};
  static const char* special[] = {"\\\"quoted\\\"", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                  "C:\\\\src\\\\main.go", "\\u003cb\\u003e", "\\ud83d\\ude00", "na\xC3\xAFve",
                                  "\xE2\x86\x92", "x \\u0026 y", "\\t"};
  constexpr std::size_t kNwords = sizeof words / sizeof words[0];
  constexpr std::size_t kNspecial = sizeof special / sizeof special[0];
  std::string out;
  unsigned x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  while (out.size() < bytes) {
    std::size_t len = 20 + next() % 80;
    std::size_t start = out.size();
    if (next() % 4 == 0) out += "\\t";
    while (out.size() - start < len) {
      out += next() % 8 == 0 ? special[next() % kNspecial] : words[next() % kNwords];
      out += ' ';
    }
    out += "\\n";
  }
  return out;
}

double medianSeconds(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    fn();
    auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double wantMb = argc > 1 ? std::atof(argv[1]) : 8;
  int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  auto part = static_cast<std::size_t>(wantMb * 1e6 / 2);
  std::string note =
      "{\n  \"version\": 1,\n  \"commit_sha\": \"3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6d7e8f901\",\n"
      "  \"message\": \"Add retry\",\n  \"prompt\": \"Retry failed requests\",\n  \"reasoning\": \"" +
      escapedText(part, 1) + "\",\n  \"test_output\": \"" + escapedText(part, 2) +
      "\",\n  \"agent\": \"claude-code\",\n  \"author\": \"Dev \\u003cdev@example.com\\u003e\",\n"
      "  \"timestamp\": \"2026-02-10T10:00:00.5+01:00\"\n}";
  double mb = static_cast<double>(note.size()) / 1e6;

  std::size_t sink = 0;
  double validate = medianSeconds(runs, [&] {
    auto v = vorl::json::parse(note);
    if (!v) std::abort();
    sink += v->raw.size();
  });
  double fused = medianSeconds(runs, [&] {
    std::vector<vorl::json::RawMember> members;
    auto v = vorl::json::parseMembers(note, members);
    if (!v) std::abort();
    std::string text;
    for (const auto& m : members) {
      if (m.value.kind != vorl::json::Kind::String) continue;
      text.clear();
      vorl::json::appendString(text, m.value);
      sink += text.size();
    }
  });
  double full = medianSeconds(runs, [&] {
    auto v = vorl::json::parse(note);
    if (!v) std::abort();
    for (const auto& m : vorl::json::members(*v)) {
      if (m.value.kind == vorl::json::Kind::String) sink += vorl::json::decodeString(m.value).size();
    }
  });
  std::printf("JSON reader on a %.1f MB note, median of %d runs:\n", mb, runs);
  std::printf("  parse (validate only)                     %8.1f MB/s\n", mb / validate);
  std::printf("  parse_members + decode every text         %8.1f MB/s\n", mb / fused);
  std::printf("  parse + members + decode every text       %8.1f MB/s\n", mb / full);
  return sink == 0 ? 1 : 0;
}
