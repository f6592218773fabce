// Measures secret redaction on a note-sized text: the scanner vorl uses, and,
// when the program was built with RE2, a single RE2 pass of the same rules
// written as one regular expression (the least a regex-based redactor does).
//
//   redact_bench [FILE] [runs]
//
// FILE is read as the text (a note's prompt and reasoning, for example);
// without it a 9 MB text of prose, code and a few tokens is made up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "redact/redact.hpp"

#ifdef VORL_BENCH_RE2
#include <re2/re2.h>
#endif

namespace {

std::string madeUp() {
  const char* lines[] = {
      "Retry the request when the server answers 503, with a backoff of 2^n seconds.\n",
      "for (size_t i = 0; i < n; ++i) { out[i] = in[i] * 2; } // scale the samples\n",
      "$ git status\nOn branch main\n\tmodified:   src/main.cpp\n",
      "Traceback (most recent call last):\n  File \"app.py\", line 12, in <module>\nKeyError: 'user'\n",
      "The session reader keeps every typed prompt; assistants answer — café, naïve, 日本語.\n",
      "export AWS_REGION=eu-west-1 and a grep for sk_test and eyJ placeholders in the docs\n",
  };
  std::string s;
  std::size_t k = 0;
  while (s.size() < 9'000'000) {
    s += lines[k % 6];
    if (++k % 5000 == 0) s += "token ghp_" + std::string(36, 'Z') + " pasted\n";
  }
  return s;
}

template <class F>
double medianSeconds(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1 && std::string(argv[1]) != "-") {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  } else {
    text = madeUp();
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  double mb = static_cast<double>(text.size()) / 1e6;
  std::size_t found = 0;
  double scan = medianSeconds(runs, [&] {
    std::string copy = text;
    found = vorl::redact::Redact(copy).total();
  });
  // A copy of the text, the floor of any redactor that returns a new text.
  std::size_t sink = 0;
  double copy = medianSeconds(runs, [&] {
    std::string c = text;
    sink += c.size();
  });
  std::printf("redact %.1f MB: copy alone median %.1f ms (%.0f MB/s)%s\n", mb, copy * 1e3, mb / copy,
              sink == 0 ? " (empty)" : "");
  std::printf("redact %.1f MB: scanner median %.1f ms (%.0f MB/s), %zu secrets\n", mb, scan * 1e3, mb / scan, found);
#ifdef VORL_BENCH_RE2
  RE2::Options o;
  o.set_max_mem(256 << 20);
  RE2 re(
      "-----BEGIN[A-Z0-9 ]{0,40}PRIVATE KEY-----(?s:.*?)-----END[A-Z0-9 ]{0,40}PRIVATE KEY-----"
      "|\\b(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\\b"
      "|\\bgh[pousr]_[A-Za-z0-9]{36,251}\\b|\\bgithub_pat_[A-Za-z0-9_]{40,244}"
      "|\\bgl(?:pat|dt|rt|ptt|cbt|ft|imt|agent|oas|soat|ffct|wt)-[A-Za-z0-9_.-]{20,300}"
      "|\\bxox[bparse]-[A-Za-z0-9-]{20,300}|\\bxapp-[A-Za-z0-9-]{20,300}"
      "|https://hooks\\.slack\\.com/services/[A-Za-z0-9_/]{20,200}"
      "|\\b[sr]k_live_[A-Za-z0-9]{20,247}\\b|\\bAIza[A-Za-z0-9_-]{35}"
      "|\\bsk-ant-[a-z]{2,8}[0-9]{2}-[A-Za-z0-9_-]{32,300}"
      "|\\bsk-(?:proj|svcacct|admin)-[A-Za-z0-9_-]{34,300}|\\bsk-[A-Za-z0-9_-]{0,150}T3BlbkFJ[A-Za-z0-9_-]{0,150}"
      "|\\beyJ[A-Za-z0-9_-]{7,}\\.eyJ[A-Za-z0-9_-]{7,}\\.[A-Za-z0-9_-]{16,}",
      o);
  if (!re.ok()) {
    std::fprintf(stderr, "re2: %s\n", re.error().c_str());
    return 1;
  }
  int replaced = 0;
  double rx = medianSeconds(runs, [&] {
    std::string copy = text;
    replaced = RE2::GlobalReplace(&copy, re, "[REDACTED]");
  });
  std::printf("redact %.1f MB: RE2 one pass median %.1f ms (%.0f MB/s), %d matches; scanner/RE2 time %.2f\n", mb,
              rx * 1e3, mb / rx, replaced, scan / rx);
#endif
  return 0;
}
