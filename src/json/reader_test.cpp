/*
 * Tests the lenient JSON reader: grammar verdicts and their error messages, value kinds and raw
 * bytes, member and element listing, lenient string decoding and integer conversion. The helpers
 * dec and err parse a document and expect success with a String value, or failure, respectively,
 * while walk decodes every string and key of a parsed tree and checks that the result is valid
 * UTF-8. Several tests move the interesting bytes across every offset of the reader's 16-byte
 * blocks and 64-byte chunks. Two draw random bodies from a fixed-seed generator, so every run sees
 * the same inputs and a failure can be reproduced.
 */
#include "json/reader.hpp"

#include "common/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorl::json {
namespace {

namespace fs = std::filesystem;

// The replacement character U+FFFD in UTF-8, which decoding writes once for each bad byte and for
// each lone surrogate.
const std::string kFFFD = "\xEF\xBF\xBD";

// Parses `json`, expects a String and returns its decoded text. On a parse failure it records the
// failure and returns a marker, so the caller's comparison also fails instead of dereferencing an
// empty result.
std::string dec(std::string_view json) {
  auto v = parse(json);
  EXPECT_TRUE(v.has_value()) << json << ": " << (v ? "" : v.error().message());
  if (!v) return "<parse error>";
  EXPECT_EQ(v->kind, Kind::String);
  return decodeString(*v);
}

// Expects `json` to be rejected and returns the message. An unexpected success yields an empty
// string, so any comparison against a message fails as well.
std::string err(std::string_view json) {
  auto v = parse(json);
  EXPECT_FALSE(v.has_value()) << json;
  return v ? std::string() : v.error().message();
}

// Counts `s` as valid when text::toValidUtf8 returns it unchanged.
bool validUtf8(std::string_view s) { return vorl::text::toValidUtf8(s) == s; }

// Walks every value, decoding every string and key; iterative.
void walk(Value root) {
  // Uses an explicit stack instead of recursion, so the deeply nested files of the conformance
  // suite cannot overflow the call stack. The visiting order does not matter because every value
  // is checked.
  std::vector<Value> todo{root};
  while (!todo.empty()) {
    Value v = todo.back();
    todo.pop_back();
    switch (v.kind) {
      case Kind::String: EXPECT_TRUE(validUtf8(decodeString(v))); break;
      case Kind::Array:
        for (Value e : elements(v)) todo.push_back(e);
        break;
      case Kind::Object:
        for (const Member& m : members(v)) {
          EXPECT_TRUE(validUtf8(m.key));
          todo.push_back(m.value);
        }
        break;
      default: break;
    }
  }
}

// Runs every file of the conformance suite: y_ files must parse, n_ files must fail, and any other
// file may do either. Any parsed value is walked, and any failure must give a non-empty,
// single-line message. The files are sorted so that the order is stable.
TEST(JsonTestSuite, Parsing) {
  fs::path dir = fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "json-test-suite" / "test_parsing";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int y = 0, n = 0, i = 0;
  for (const fs::path& f : files) {
    // Binary mode hands bytes such as carriage returns and invalid UTF-8 to the parser unchanged.
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::string name = f.filename().string();
    auto v = parse(text);
    if (name.starts_with("y_")) {
      ++y;
      EXPECT_TRUE(v.has_value()) << name << ": " << (v ? "" : v.error().message());
    } else if (name.starts_with("n_")) {
      ++n;
      EXPECT_FALSE(v.has_value()) << name << " parsed";
    } else {
      ++i;
    }
    if (v) {
      walk(*v);
    } else {
      // One line, never empty.
      EXPECT_FALSE(v.error().message().empty()) << name;
      EXPECT_EQ(v.error().message().find('\n'), std::string::npos) << name;
    }
  }
  // These minimum counts make the test fail when the directory exists but holds few files or
  // wrongly named ones, rather than passing while checking little.
  EXPECT_GT(y, 90);
  EXPECT_GT(n, 150);
  EXPECT_GT(i, 10);
}

TEST(Parse, KindsAndRaw) {
  // Tab, carriage return and line feed before the value, and the white space after it, are all
  // JSON white space, and raw must include none of it.
  auto v = parse(" \t\r\n{\"a\": [1, true, null]} \n");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, Kind::Object);
  EXPECT_EQ(v->raw, "{\"a\": [1, true, null]}");
  auto ms = members(*v);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].key, "a");
  EXPECT_EQ(ms[0].value.kind, Kind::Array);
  auto es = elements(ms[0].value);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].kind, Kind::Number);
  EXPECT_EQ(es[0].raw, "1");
  EXPECT_EQ(es[1].kind, Kind::Bool);
  EXPECT_TRUE(es[1].asBool());
  EXPECT_EQ(es[2].kind, Kind::Null);
  EXPECT_TRUE(es[2].isNull());
  // asBool looks only at the first byte of raw, so "false" gives false.
  ASSERT_TRUE(parse("false"));
  EXPECT_FALSE(parse("false")->asBool());
  EXPECT_EQ(parse("-12.5e+3")->kind, Kind::Number);
  EXPECT_EQ(parse("\"x\"")->kind, Kind::String);
  EXPECT_EQ(parse("[]")->kind, Kind::Array);
  EXPECT_TRUE(elements(*parse("[ ]")).empty());
  EXPECT_TRUE(members(*parse("{ }")).empty());
}

TEST(Parse, MembersKeepDuplicatesAndOrder) {
  // The nested value holds "}" inside a string, and member a holds an escaped quote followed by
  // "]". Member boundaries therefore have to be found by a string-aware scan, not by counting
  // brackets. Key b appears twice and both members are kept.
  auto v = parse(R"({"b":{"x":[1,{"y":"}"}]},"a":"\"]","b":2, "k\u00e9y" : null})");
  ASSERT_TRUE(v);
  auto ms = members(*v);
  ASSERT_EQ(ms.size(), 4u);
  EXPECT_EQ(ms[0].key, "b");
  EXPECT_EQ(ms[0].value.raw, R"({"x":[1,{"y":"}"}]})");
  EXPECT_EQ(ms[1].key, "a");
  EXPECT_EQ(ms[1].value.raw, R"("\"]")");
  EXPECT_EQ(decodeString(ms[1].value), "\"]");
  EXPECT_EQ(ms[2].value.raw, "2");
  EXPECT_EQ(ms[3].key, "k\xC3\xA9y");
  EXPECT_TRUE(ms[3].value.isNull());
}

TEST(Parse, MembersFastPathAgreesWithMembers) {
  // The key k\"ey contains an escape, so its keyEscaped flag is set and decodeKey must undo the
  // escape. The nested value holds an escaped backslash right before an escaped quote.
  std::string text = R"({"type":"user","message":{"content":[{"a":"\\\""}]},"k\"ey":1,"isSidechain":false,"n":null})";
  std::vector<RawMember> raw;
  auto v = parseMembers(text, raw);
  ASSERT_TRUE(v);
  auto ms = members(*v);
  ASSERT_EQ(raw.size(), ms.size());
  std::vector<RawMember> raw2;
  rawMembers(*v, raw2);
  ASSERT_EQ(raw2.size(), ms.size());
  for (std::size_t i = 0; i < ms.size(); ++i) {
    std::string k;
    decodeKey(k, raw[i]);
    EXPECT_EQ(k, ms[i].key);
    EXPECT_EQ(raw[i].value.raw, ms[i].value.raw);
    EXPECT_EQ(raw[i].value.kind, ms[i].value.kind);
    EXPECT_EQ(raw2[i].value.raw, ms[i].value.raw);
    EXPECT_EQ(raw2[i].key, raw[i].key);
  }
  // raw[2] is the member whose key is k\"ey.
  EXPECT_TRUE(raw[2].keyEscaped);
  EXPECT_FALSE(raw[0].keyEscaped);
  // Not an object, or a failure: no members.
  EXPECT_TRUE(parseMembers("[1,2]", raw));
  EXPECT_TRUE(raw.empty());
  // Trailing bytes make the whole parse fail, and out stays empty even though the object itself
  // was complete.
  EXPECT_FALSE(parseMembers(R"({"a":1} x)", raw));
  EXPECT_TRUE(raw.empty());
  // Nested objects do not add members.
  ASSERT_TRUE(parseMembers(R"({"a":{"b":{"c":1}},"d":[{"e":2}]})", raw));
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].key, "a");
  EXPECT_EQ(raw[1].key, "d");
  EXPECT_EQ(raw[1].value.raw, R"([{"e":2}])");
}

TEST(Parse, Errors) {
  // Empty input and input of white space alone report the end of input, as unterminated
  // containers, strings and literals do.
  EXPECT_EQ(err(""), "unexpected end of JSON input");
  EXPECT_EQ(err("   "), "unexpected end of JSON input");
  EXPECT_EQ(err("{"), "unexpected end of JSON input");
  EXPECT_EQ(err("\"abc"), "unexpected end of JSON input");
  EXPECT_EQ(err("[1,"), "unexpected end of JSON input");
  EXPECT_EQ(err("x"), "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(err("{} x"), "invalid character 'x' after top-level value");
  EXPECT_EQ(err("1 2"), "invalid character '2' after top-level value");
  // Control bytes are shown as \x followed by two lowercase hex digits, and printable bytes as
  // themselves.
  EXPECT_EQ(err("\"a\x01\""), "invalid character '\\x01' in string literal");
  EXPECT_EQ(err("\"a\nb\""), "invalid character '\\x0a' in string literal");
  EXPECT_EQ(err("\"\\x\""), "invalid character 'x' in string escape code");
  EXPECT_EQ(err("\"\\u12g4\""), "invalid character 'g' in \\u hexadecimal character escape");
  EXPECT_EQ(err("{1:2}"), "invalid character '1' looking for beginning of object key string");
  EXPECT_EQ(err("{\"a\" 2}"), "invalid character '2' after object key");
  EXPECT_EQ(err("{\"a\":2 3}"), "invalid character '3' after object key:value pair");
  EXPECT_EQ(err("[1 2]"), "invalid character '2' after array element");
  EXPECT_EQ(err("tru"), "unexpected end of JSON input");
  EXPECT_EQ(err("trux"), "invalid character 'x' in literal true (expecting 'e')");
  EXPECT_EQ(err("-"), "unexpected end of JSON input");
  EXPECT_EQ(err("-a"), "invalid character 'a' in numeric literal");
  EXPECT_EQ(err("1.x"), "invalid character 'x' after decimal point in numeric literal");
  EXPECT_EQ(err("1e+"), "unexpected end of JSON input");
  EXPECT_EQ(err("1ex"), "invalid character 'x' in exponent of numeric literal");
  // A number ends after a leading zero, so the "1" is read as trailing content after the top-level
  // value.
  EXPECT_EQ(err("01"), "invalid character '1' after top-level value");
  EXPECT_EQ(err("\xff"), "invalid character '\\xff' looking for beginning of value");
  // A single quote and a backslash are shown escaped with a backslash inside the quotes.
  EXPECT_EQ(err("'a'"), "invalid character '\\'' looking for beginning of value");
  EXPECT_EQ(err("\\"), "invalid character '\\\\' looking for beginning of value");
  // Form feed and vertical tab are not JSON white space, although isspace would accept them.
  EXPECT_EQ(err("\f1"), "invalid character '\\x0c' looking for beginning of value");
  EXPECT_EQ(err("1\v"), "invalid character '\\x0b' after top-level value");
  // A trailing comma in an array or an object is rejected at the closing bracket or brace.
  EXPECT_EQ(err("[1,]"), "invalid character ']' looking for beginning of value");
  EXPECT_EQ(err("{\"a\":1,}"), "invalid character '}' looking for beginning of object key string");
}

TEST(Parse, DeepNestingDoesNotOverflow) {
  // 200000 open brackets must fail cleanly with end of input. Closing them all gives one valid
  // nested array whose top level holds one element, which shows that nesting depth costs no
  // call-stack depth.
  std::string deep(200000, '[');
  EXPECT_EQ(err(deep), "unexpected end of JSON input");
  deep += std::string(200000, ']');
  auto v = parse(deep);
  ASSERT_TRUE(v);
  EXPECT_EQ(elements(*v).size(), 1u);
}

TEST(Parse, GrammarOfStrings) {
  // Invalid UTF-8 is accepted by the grammar; 0x7F is no control byte.
  EXPECT_TRUE(parse("\"\xff\xfe\x80\""));
  EXPECT_TRUE(parse("\"\x7f\""));
  EXPECT_FALSE(parse("\"\x1f\""));
  // A raw tab is a control byte and has to be written as an escape.
  EXPECT_FALSE(parse("\"\t\""));
}

// String bodies whose interesting bytes land at every offset of the 16-byte
// blocks and 64-byte chunks the reader scans: escapes that straddle a block
// or chunk end, a closing quote right after an escaped backslash, stops in
// the tail after the last whole chunk or block. Each body is checked through validation, skipping (the member after
// it must be found) and decoding.
TEST(Parse, StringsAtEveryBlockOffset) {
  // A case expects success when decoded is non-empty, and otherwise expects the message in error.
  struct Case {
    std::string body;     // between the quotes, after the padding
    std::string decoded;  // empty: `error` is expected instead
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\\\"" + std::string(20, 'b'), "\"" + std::string(20, 'b'), ""},
      {"\\\\", "\\", ""},
      {"\\\\\\\"x", "\\\"x", ""},
      {"\\u0041\\u00e9", "A\xC3\xA9", ""},
      {"\\ud83d\\ude00z", "\xF0\x9F\x98\x80z", ""},
      {"\\ud83d" + std::string(20, 'c'), kFFFD + std::string(20, 'c'), ""},
      {"caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", "caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", ""},
      {"\xFF\xC3" + std::string(17, 'd'), kFFFD + kFFFD + std::string(17, 'd'), ""},
      {"\x7F\x80", "\x7F" + kFFFD, ""},
      {"\x02" + std::string(40, 'b'), "", "invalid character '\\x02' in string literal"},
      {"\x1F", "", "invalid character '\\x1f' in string literal"},
      {"\\q", "", "invalid character 'q' in string escape code"},
      {"\\u00G0", "", "invalid character 'G' in \\u hexadecimal character escape"},
  };
  for (const Case& c : cases) {
    // Padding of 0 to 139 bytes moves the body across more than two 64-byte chunks, so each
    // interesting byte lands at every offset of a chunk and of its 16-byte blocks.
    for (std::size_t pad = 0; pad < 140; ++pad) {
      SCOPED_TRACE(testing::Message() << "body " << testing::PrintToString(c.body) << ", pad " << pad);
      std::string str = "\"" + std::string(pad, 'a') + c.body + "\"";
      if (c.decoded.empty()) {
        EXPECT_EQ(err(str), c.error);
        continue;
      }
      EXPECT_EQ(dec(str), std::string(pad, 'a') + c.decoded);
      // Using str as both key and value checks key decoding, and checks that skipping the value
      // still finds the following z member.
      std::string object = "{" + str + ":" + str + ",\"z\":1}";
      auto v = parse(object);
      ASSERT_TRUE(v);
      auto ms = members(*v);
      ASSERT_EQ(ms.size(), 2u);
      EXPECT_EQ(ms[0].key, std::string(pad, 'a') + c.decoded);
      EXPECT_EQ(ms[0].value.raw, str);
      EXPECT_EQ(ms[1].key, "z");
    }
    // Cut short inside the body: the end of input, wherever the cut falls.
    if (!c.decoded.empty()) {
      // The body without its closing quote must report end of input. Only valid bodies are cut,
      // because faulty ones would report their fault first.
      for (std::size_t pad = 0; pad < 140; ++pad) {
        EXPECT_EQ(err("\"" + std::string(pad, 'a') + c.body), "unexpected end of JSON input") << pad;
      }
    }
  }
}

// Random string bodies of plain text, escapes of every kind, backslash runs
// and now and then a fault, long enough to span several 64-byte chunks: the
// reader's verdict agrees with a byte-by-byte reading of the grammar, down
// to the message of the first fault.
TEST(Parse, StringsAgreeWithAByteByByteReading) {
  // Reference reading of the string grammar: walks the body byte by byte and returns the message
  // for the first fault, or an empty string when there is none.
  const auto expected = [](std::string_view body) -> std::string {
    const auto quoted = [](char c) {
      auto u = static_cast<unsigned char>(c);
      // Backslash and single quote get a backslash inside the quotes, other printable ASCII
      // appears as itself, and every other byte, 0x7F included, appears as \x with two hex digits.
      if (c == '\\' || c == '\'') return "'\\" + std::string(1, c) + "'";
      if (u >= 0x20 && u < 0x7F) return "'" + std::string(1, c) + "'";
      static constexpr char kHex[] = "0123456789abcdef";
      return std::string("'\\x") + kHex[u >> 4] + kHex[u & 15] + "'";
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (static_cast<unsigned char>(c) < 0x20) return "invalid character " + quoted(c) + " in string literal";
      if (c != '\\') continue;
      const char e = body[++i];
      if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) continue;
      if (e != 'u') return "invalid character " + quoted(e) + " in string escape code";
      for (int k = 0; k < 4; ++k) {
        if (!std::isxdigit(static_cast<unsigned char>(body[++i]))) {
          return "invalid character " + quoted(body[i]) + " in \\u hexadecimal character escape";
        }
      }
    }
    return "";
  };
  std::uint32_t seed = 777;
  // A linear congruential generator with a fixed seed; shifting out the low eight bits drops the
  // bits with the shortest periods.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const std::vector<std::string> plain = {"a",   "some words ", "\\n",     "\\\"",    "\\\\",
                                          "\\/", "\\t\\r",      "\\u00e9", "\\uD83D", "caf\xC3\xA9 "};
  const std::vector<std::string> faults = {"\x01", "\x1f", "\\q", "\\u12G4", "\\\x02", "\\ ", "\\u\""};
  for (int round = 0; round < 4000; ++round) {
    std::string body(next(70), 'p');
    const std::uint32_t pieces = next(120);
    for (std::uint32_t i = 0; i < pieces; ++i) {
      if (next(200) == 0) {
        body += faults[next(faults.size())];
      } else if (next(12) == 0) {
        // A run of escaped backslashes; with a piece that starts with an
        // escape, a run of odd length.
        body += std::string(2 * next(35), '\\');
        body += plain[next(plain.size())];
      } else {
        body += plain[next(plain.size())];
      }
    }
    const std::string str = "\"" + body + "\"";
    const std::string want = expected(body + "\"");
    auto v = parse(str);
    if (want.empty()) {
      ASSERT_TRUE(v) << str << ": " << v.error().message();
      EXPECT_EQ(v->raw, str);
    } else {
      ASSERT_FALSE(v) << str;
      EXPECT_EQ(v.error().message(), want) << str;
    }
  }
}

// Walking past valid strings full of backslash runs, quotes and escaped
// quotes, of every length and at every offset of the 64-byte chunks they are
// walked in: each member's value ends at its own closing quote.
TEST(Walk, StringsWithBackslashRunsAcrossChunks) {
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const std::vector<std::string> pieces = {"a", "\\\\", "\\\"", "\\n", "\\u0022", "b\\\\\\\"", "\\\\\\\\"};
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const std::uint32_t len = next(60);
    for (std::uint32_t i = 0; i < len; ++i) {
      // Long runs of escaped backslashes now and then, to cross chunks.
      body += next(10) == 0 ? std::string(2 * next(40), '\\') : pieces[next(pieces.size())];
    }
    const std::string str = "\"" + std::string(next(70), 'p') + body + "\"";
    // The same string is used as a member value and as both array elements, so member walking and
    // element walking are checked together, and the z key must be found right after the first
    // value.
    const std::string doc = "{\"k\":" + str + ",\"z\":[" + str + "," + str + "]}";
    auto v = parse(doc);
    ASSERT_TRUE(v) << doc;
    std::vector<RawMember> ms;
    rawMembers(*v, ms);
    ASSERT_EQ(ms.size(), 2u) << doc;
    EXPECT_EQ(ms[0].value.raw, str);
    EXPECT_EQ(ms[1].key, "z");
    auto els = elements(ms[1].value);
    ASSERT_EQ(els.size(), 2u) << doc;
    EXPECT_EQ(els[0].raw, str);
    EXPECT_EQ(els[1].raw, str);
  }
}

TEST(Decode, Escapes) {
  // Every single-character escape that JSON defines.
  EXPECT_EQ(dec(R"("a\"b\\c\/d\be\ff\ng\rh\ti")"), "a\"b\\c/d\be\ff\ng\rh\ti");
  EXPECT_EQ(dec(R"("\u0041\u00e9\u20ac\u0000")"), std::string("A\xC3\xA9\xE2\x82\xAC\0", 7));
  EXPECT_EQ(dec(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(dec(R"("\uD83D\uDE00")"), "\xF0\x9F\x98\x80");
  // The highest surrogate pair, which gives U+10FFFF encoded in four bytes.
  EXPECT_EQ(dec(R"("\uDBFF\uDFFF")"), "\xF4\x8F\xBF\xBF");
  // Text that is already valid UTF-8, an encoded U+FFFD included, passes through unchanged.
  EXPECT_EQ(dec("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(dec("\"\""), "");
}

TEST(Decode, LoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(dec(R"("\ud83d")"), kFFFD);
  EXPECT_EQ(dec(R"("a\ud83db")"), "a" + kFFFD + "b");
  EXPECT_EQ(dec(R"("\ude00")"), kFFFD);
  EXPECT_EQ(dec(R"("\ude00\ud83d")"), kFFFD + kFFFD);
  // A high surrogate followed by an escape that is not a low one: each alone.
  EXPECT_EQ(dec(R"("\ud83d\u0041")"), kFFFD + "A");
  EXPECT_EQ(dec(R"("\ud83d\ud83d\ude00")"), kFFFD + "\xF0\x9F\x98\x80");
  EXPECT_EQ(dec(R"("\ud83d\n")"), kFFFD + "\n");
  EXPECT_EQ(dec(R"("\ud83d\\ude00")"), kFFFD + "\\ude00");
  // A lone high surrogate as the very last thing before the closing quote.
  EXPECT_EQ(dec(R"("x\ud83d)" "\""), "x" + kFFFD);
}

TEST(Decode, InvalidUtf8BytesBecomeReplacementEach) {
  // Stray continuation bytes.
  EXPECT_EQ(dec("\"\x80\xBF\""), kFFFD + kFFFD);
  // Truncated sequences: each byte of the fragment.
  EXPECT_EQ(dec("\"\xE2\x82" "A\""), kFFFD + kFFFD + "A");
  EXPECT_EQ(dec("\"\xF0\x9F\x98\""), kFFFD + kFFFD + kFFFD);
  EXPECT_EQ(dec("\"\xC3\""), kFFFD);
  // Overlong forms.
  EXPECT_EQ(dec("\"\xC0\xAF\""), kFFFD + kFFFD);
  EXPECT_EQ(dec("\"\xE0\x80\xAF\""), kFFFD + kFFFD + kFFFD);
  EXPECT_EQ(dec("\"\xF0\x80\x80\xAF\""), kFFFD + kFFFD + kFFFD + kFFFD);
  // Encoded surrogate.
  EXPECT_EQ(dec("\"\xED\xA0\x80\""), kFFFD + kFFFD + kFFFD);
  // Above U+10FFFF, and bytes that never occur.
  EXPECT_EQ(dec("\"\xF4\x90\x80\x80\""), kFFFD + kFFFD + kFFFD + kFFFD);
  // Bytes from 0xF5 up never begin a UTF-8 sequence, so each of them is replaced separately.
  EXPECT_EQ(dec("\"\xF5\xFE\xFF\""), kFFFD + kFFFD + kFFFD);
  // Mixed with valid text, beyond one block.
  std::string in = "\"" + std::string(20, 'a') + "\xC3\xA9\xFF\xC3\xA9" + std::string(20, 'b') + "\"";
  EXPECT_EQ(dec(in), std::string(20, 'a') + "\xC3\xA9" + kFFFD + "\xC3\xA9" + std::string(20, 'b'));
  // Valid edge characters.
  EXPECT_EQ(dec("\"\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xC2\x80\""), "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xC2\x80");
}

TEST(Decode, KeysAreDecoded) {
  auto v = parse("{\"\\u0070rompt\":1,\"a\xff\":2}");
  ASSERT_TRUE(v);
  auto ms = members(*v);
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].key, "prompt");
  EXPECT_EQ(ms[1].key, "a" + kFFFD);
}

TEST(Decode, AppendKeepsPrefix) {
  std::string out = "pre:";
  // appendString adds to the end of out and keeps the text already there.
  appendString(out, *parse(R"("x\ty")"));
  EXPECT_EQ(out, "pre:x\ty");
}

TEST(Decode, LargeMixedRoundTrip) {
  std::string body, want;
  // 5000 repetitions give a string far longer than any block or chunk, mixing every kind of escape
  // with raw multi-byte text.
  for (int i = 0; i < 5000; ++i) {
    body += "line " + std::to_string(i) + " with \\\"quotes\\\" and caf\xC3\xA9\\n\\u00e9\\ud83d\\ude00\\t";
    want += "line " + std::to_string(i) + " with \"quotes\" and caf\xC3\xA9\n\xC3\xA9\xF0\x9F\x98\x80\t";
  }
  EXPECT_EQ(dec("\"" + body + "\""), want);
}

TEST(ToInt64, Integers) {
  // A parse failure is passed through, so only toInt64 decides the verdict for the values that do
  // parse.
  auto i = [](std::string_view s) -> Result<std::int64_t> {
    auto v = parse(s);
    if (!v) return fail(v.error());
    return toInt64(*v);
  };
  EXPECT_EQ(*i("0"), 0);
  // Negative zero is accepted and gives 0.
  EXPECT_EQ(*i("-0"), 0);
  EXPECT_EQ(*i("1"), 1);
  EXPECT_EQ(*i("-42"), -42);
  // Both ends of the int64 range are accepted. Values one beyond either end, far larger values,
  // and any fraction or exponent fail rather than being rounded.
  EXPECT_EQ(*i("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*i("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(i("9223372036854775808"));
  EXPECT_FALSE(i("-9223372036854775809"));
  EXPECT_FALSE(i("99999999999999999999999"));
  EXPECT_FALSE(i("1.0"));
  EXPECT_FALSE(i("1e2"));
  EXPECT_FALSE(i("1E2"));
  EXPECT_FALSE(i("99999999999999999999.5"));
  // Strings, booleans and null fail even when their text looks like a number.
  EXPECT_FALSE(i("\"1\""));
  EXPECT_FALSE(i("true"));
  EXPECT_FALSE(i("null"));
}

// Every kind has the name shown in messages.
TEST(KindName, All) {
  EXPECT_EQ(kindName(Kind::Null), "null");
  EXPECT_EQ(kindName(Kind::Bool), "bool");
  EXPECT_EQ(kindName(Kind::Number), "number");
  EXPECT_EQ(kindName(Kind::String), "string");
  EXPECT_EQ(kindName(Kind::Array), "array");
  EXPECT_EQ(kindName(Kind::Object), "object");
}

}  // namespace
}  // namespace vorl::json
