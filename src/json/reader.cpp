// JSON reader: validation (parse), walking of validated values (members,
// elements, skipping) and lenient string decoding. See reader.hpp for why the
// project has its own reader.
//
// Speed: string bodies, which make up nearly all the bytes of notes and
// transcripts, are scanned 16 bytes at a time (scan.hpp) for the bytes that
// need attention; runs without them are skipped, or copied block by block
// when decoding. Validation is iterative (an explicit
// stack of open containers), so deep nesting cannot overflow the call stack.
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include <bit>
#include <cstring>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "json/scan.hpp"

namespace vorl::json {
namespace {

using ascii::isDigit;
inline constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> to{};
  for (auto [c, b] : std::initializer_list<std::pair<char, char>>{
           {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}}) {
    to[static_cast<unsigned char>(c)] = b;
  }
  return to;
}();

// The byte that the simple escape \c stands for ('n' gives a line feed), or
// 0 when c begins no simple escape ('u' included).
constexpr char simpleEscape(char c) { return kSimpleEscapes[static_cast<unsigned char>(c)]; }
using scan::Backslash;
using scan::Control;
using scan::NonAscii;
using scan::Quote;

// The bytes that end a run of plain text: for the validator (which must see
// control bytes), for walking valid strings, and for the decoder (which copies
// ASCII runs and checks non-ASCII text).
constexpr unsigned kValidateStops = Quote | Backslash | Control;
constexpr unsigned kSkipStops = Quote | Backslash;
constexpr unsigned kDecodeStops = Quote | Backslash | NonAscii;

// The character in quotes for an error message: printable ASCII as itself,
// everything else as \xHH (the quote and backslash escaped).
std::string quoteChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  std::string s = "'";
  if (c == '\'') {
    s += "\\'";
  } else if (c == '\\') {
    s += "\\\\";
  } else if (u >= 0x20 && u < 0x7F) {
    s += c;
  } else {
    s += "\\x";
    ascii::appendHex(s, u, 2);
  }
  s += "'";
  return s;
}

Kind kindOfFirst(char c) {
  switch (c) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

// ---------------------------------------------------------------------------
// Validation.

class Validator {
 public:
  Validator(std::string_view text, std::vector<RawMember>* top)
      : p_(text.data()), end_(text.data() + text.size()), top_(top) {}

  Result<Value> run() {
    auto v = leading();
    if (!v) return v;
    skipWs();
    if (p_ != end_) return fail("invalid character " + quoteChar(*p_) + " after top-level value");
    return v;
  }

  // The value the text starts with (after white space); the text may go on
  // after it.
  Result<Value> leading() {
    skipWs();
    const char* start = p_;
    if (!value()) return fail(std::move(err_));
    return Value{kindOfFirst(*start), std::string_view(start, static_cast<std::size_t>(p_ - start))};
  }

  // Where validation stopped: past the value after leading(), at the fault
  // (or the end of the text) after a failure.
  const char* position() const { return p_; }

 private:
  void skipWs() {
    while (p_ < end_ && isWs(*p_)) ++p_;
  }

  bool errorAt(std::string_view context) {
    if (p_ >= end_) {
      err_ = "unexpected end of JSON input";
    } else {
      err_ = "invalid character " + quoteChar(*p_) + " " + std::string(context);
    }
    return false;
  }

  // p_ just past a backslash inside a string; checks the escape and moves
  // past it.
  bool escape() {
    if (p_ >= end_) return errorAt("");
    if (simpleEscape(*p_) != 0) {
      ++p_;
      return true;
    }
    if (*p_ != 'u') return errorAt("in string escape code");
    ++p_;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ >= end_ || ascii::hexValue(*p_) < 0) return errorAt("in \\u hexadecimal character escape");
    }
    return true;
  }

  // p_ at the opening quote; on success p_ just past the closing quote.
  bool string() {
    ++p_;
    // Whole 64-byte chunks: every stop in a chunk is handled from one mask;
    // an escape may reach into the next chunk. The rest, block by block.
    while (end_ - p_ >= scan::kChunkSize) {
      const char* base = p_;
      std::uint64_t mask = scan::chunkMask<kValidateStops>(base);
      p_ += scan::kChunkSize;
      while (mask != 0) {
        const char* at = base + std::countr_zero(mask);
        if (*at == '"') {
          p_ = at + 1;
          return true;
        }
        p_ = at;
        if (*at != '\\') return errorAt("in string literal");  // a control byte
        ++p_;
        if (!escape()) return false;
        std::ptrdiff_t off = p_ - base;
        if (off >= scan::kChunkSize) break;
        mask &= ~std::uint64_t{0} << off;
        if (mask == 0) p_ = base + scan::kChunkSize;
      }
    }
    for (;;) {
      p_ = scan::find<kValidateStops>(p_, end_);
      if (p_ >= end_) return errorAt("");
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return errorAt("in string literal");  // a control byte
      ++p_;
      if (!escape()) return false;
    }
  }

  bool number() {
    if (*p_ == '-') {
      ++p_;
      if (p_ >= end_ || !isDigit(*p_)) return errorAt("in numeric literal");
    }
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !isDigit(*p_)) return errorAt("after decimal point in numeric literal");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !isDigit(*p_)) return errorAt("in exponent of numeric literal");
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    return true;
  }

  bool literal(std::string_view word) {
    ++p_;
    for (std::size_t i = 1; i < word.size(); ++i, ++p_) {
      if (p_ >= end_ || *p_ != word[i]) {
        std::string ctx = "in literal " + std::string(word) + " (expecting " + quoteChar(word[i]) + ")";
        return errorAt(ctx);
      }
    }
    return true;
  }

  // One value and everything nested in it, without recursion.
  bool value() {
    std::string stack;  // '{' or '[' per open container
    const char* memberKey = nullptr;
    const char* memberKeyEnd = nullptr;
    bool memberKeyEscaped = false;
    const char* memberValue = nullptr;

  parse_value:
    if (p_ >= end_) return errorAt("");
    if (top_ != nullptr && stack.size() == 1 && stack[0] == '{') memberValue = p_;
    switch (*p_) {
      case '{':
        stack.push_back('{');
        ++p_;
        skipWs();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          stack.pop_back();
          goto after_value;
        }
        goto parse_key;
      case '[':
        stack.push_back('[');
        ++p_;
        skipWs();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          stack.pop_back();
          goto after_value;
        }
        goto parse_value;
      case '"':
        if (!string()) return false;
        goto after_value;
      case 't':
        if (!literal("true")) return false;
        goto after_value;
      case 'f':
        if (!literal("false")) return false;
        goto after_value;
      case 'n':
        if (!literal("null")) return false;
        goto after_value;
      default:
        if (*p_ == '-' || isDigit(*p_)) {
          if (!number()) return false;
          goto after_value;
        }
        return errorAt("looking for beginning of value");
    }

  parse_key:
    if (p_ >= end_ || *p_ != '"') return errorAt("looking for beginning of object key string");
    {
      const char* k = p_;
      if (!string()) return false;
      if (top_ != nullptr && stack.size() == 1) {
        memberKey = k + 1;
        memberKeyEnd = p_ - 1;
        memberKeyEscaped = std::memchr(memberKey, '\\', static_cast<std::size_t>(memberKeyEnd - memberKey)) != nullptr;
      }
    }
    skipWs();
    if (p_ >= end_ || *p_ != ':') return errorAt("after object key");
    ++p_;
    skipWs();
    goto parse_value;

  after_value:
    if (stack.empty()) return true;
    if (top_ != nullptr && stack.size() == 1 && stack[0] == '{' && memberValue != nullptr) {
      top_->push_back(RawMember{
          std::string_view(memberKey, static_cast<std::size_t>(memberKeyEnd - memberKey)), memberKeyEscaped,
          Value{kindOfFirst(*memberValue), std::string_view(memberValue, static_cast<std::size_t>(p_ - memberValue))}});
      memberValue = nullptr;
    }
    skipWs();
    if (p_ >= end_) return errorAt("");
    if (stack.back() == '{') {
      if (*p_ == ',') {
        ++p_;
        skipWs();
        goto parse_key;
      }
      if (*p_ == '}') {
        ++p_;
        stack.pop_back();
        goto after_value;
      }
      return errorAt("after object key:value pair");
    }
    if (*p_ == ',') {
      ++p_;
      skipWs();
      goto parse_value;
    }
    if (*p_ == ']') {
      ++p_;
      stack.pop_back();
      goto after_value;
    }
    return errorAt("after array element");
  }

  const char* p_;
  const char* end_;
  std::vector<RawMember>* top_;
  std::string err_;
};

// ---------------------------------------------------------------------------
// Walking values that are known to be valid.

using scan::kChunkSize;

// The escaped bytes of a 64-byte chunk, from its backslashes: bit i is set
// when byte i follows an odd-length run of backslashes. `carry` is 1 when the
// chunk's first byte is escaped by the chunk before, and is set for the next
// chunk. Runs are told apart by parity without looking at them one by one: a
// run that starts on an odd position escapes the byte after it when its
// length is odd, and adding the run's start to the run carries past its end
// exactly then.
inline std::uint64_t escapedBytes(std::uint64_t backslash, std::uint64_t& carry) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  backslash &= ~carry;  // an escaped backslash starts no run
  const std::uint64_t followsBackslash = (backslash << 1) | carry;
  const std::uint64_t oddStarts = backslash & ~kEvenBits & ~followsBackslash;
  std::uint64_t sum = 0;
  carry = __builtin_add_overflow(oddStarts, backslash, &sum) ? 1 : 0;
  const std::uint64_t invert = sum << 1;
  return (kEvenBits ^ invert) & followsBackslash;
}

// p at the opening quote of a valid string; returns the position after its
// closing quote. Whole 64-byte chunks are looked at without a branch per
// backslash: the closing quote is the first quote that is not escaped.
inline const char* skipString(const char* p, const char* end) {
  ++p;
  std::uint64_t carry = 0;
  while (end - p >= kChunkSize) {
    std::uint64_t quotes = 0, backslashes = 0;
    for (int i = 0; i < kChunkSize / scan::kBlockSize; ++i) {
      scan::Block block(p + i * scan::kBlockSize);
      quotes |= std::uint64_t{block.mask<Quote>()} << (i * scan::kBlockSize);
      backslashes |= std::uint64_t{block.mask<Backslash>()} << (i * scan::kBlockSize);
    }
    const std::uint64_t closing = quotes & ~escapedBytes(backslashes, carry);
    if (closing != 0) return p + std::countr_zero(closing) + 1;
    p += kChunkSize;
  }
  p += carry;
  for (;;) {
    p = scan::find<kSkipStops>(p, end);
    if (p >= end) return end;  // cannot happen for valid input
    if (*p == '"') return p + 1;
    p += 2;  // backslash and the escaped character (\u's digits are harmless)
  }
}

// p at the first byte of a valid value; returns the position after it.
const char* skipValue(const char* p, const char* end) {
  switch (*p) {
    case '"': return skipString(p, end);
    case '{':
    case '[': {
      std::size_t depth = 0;
      while (p < end) {
        char c = *p;
        if (c == '"') {
          p = skipString(p, end);
          continue;
        }
        ++p;
        if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) return p;
        }
      }
      return end;
    }
    case 't':
    case 'n': return p + 4;
    case 'f': return p + 5;
    default:
      while (p < end && (isDigit(*p) || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E')) ++p;
      return p;
  }
}

inline const char* skipWsPtr(const char* p, const char* end) {
  while (p < end && isWs(*p)) ++p;
  return p;
}

// ---------------------------------------------------------------------------
// String decoding.

// The length of the valid UTF-8 sequence that starts at p (whose first byte is
// >= 0x80), or 0 when the byte at p does not begin one.
inline std::size_t utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  const text::Utf8Lead lead = text::utf8Lead(p[0]);
  if (lead.len == 0 || static_cast<std::size_t>(end - p) < lead.len || p[1] < lead.lo || p[1] > lead.hi) return 0;
  for (std::size_t i = 2; i < lead.len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return lead.len;
}

inline std::uint32_t hex4(const char* p) {
  return static_cast<std::uint32_t>((ascii::hexValue(p[0]) << 12) | (ascii::hexValue(p[1]) << 8) |
                                    (ascii::hexValue(p[2]) << 4) | ascii::hexValue(p[3]));
}

// Spare room that the decoder keeps beyond what the rest of the input can
// need, so that it may store whole 16-byte blocks without checks.
constexpr std::size_t kSlack = 16;

// Decodes the body of a valid string from p towards end, writing at dst. The
// caller guarantees limit - dst >= (end - p) + kSlack. Every step writes no
// more than it consumes, except an invalid UTF-8 byte (1 byte in, 3 out):
// when the room for that is missing, decoding stops before the byte. Returns
// the input position reached; dst is advanced.
const char* decodeSome(const char* p, const char* end, char*& dst, char* limit) {
  char* d = dst;
  while (p < end) {
    // Whole blocks are copied before they are looked at; the slack makes room
    // for the bytes copied beyond the first stop.
    unsigned mask = 0;
    while (end - p >= scan::kBlockSize) {
      scan::Block block(p);
      block.store(d);
      mask = block.mask<kDecodeStops>();
      if (mask != 0) break;
      p += scan::kBlockSize;
      d += scan::kBlockSize;
    }
    if (mask != 0) {
      int k = std::countr_zero(mask);
      p += k;
      d += k;
    } else {
      const char* q = scan::find<kDecodeStops>(p, end);
      std::memcpy(d, p, static_cast<std::size_t>(q - p));
      d += q - p;
      p = q;
      if (p >= end) break;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Non-ASCII characters: valid ones are copied, each invalid byte
      // becomes U+FFFD.
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      const auto* uend = reinterpret_cast<const unsigned char*>(end);
      while (u < uend && *u >= 0x80) {
        std::size_t n = utf8SeqLen(u, uend);
        if (n == 0) {
          if (static_cast<std::size_t>(limit - d) < static_cast<std::size_t>(uend - u) + kSlack + 2) {
            dst = d;
            return reinterpret_cast<const char*>(u);
          }
          d = text::encodeRune(text::kRuneError, d);
          ++u;
          continue;
        }
        std::memcpy(d, u, n);
        d += n;
        u += n;
      }
      p = reinterpret_cast<const char*>(u);
      continue;
    }
    // A backslash ('"' cannot occur inside a valid body).
    char e = p[1];
    p += 2;
    if (char simple = simpleEscape(e); simple != 0) {
      *d++ = simple;
      continue;
    }
    // A \u escape: a surrogate pair is combined; a lone surrogate becomes
    // U+FFFD.
    std::uint32_t r = hex4(p);
    p += 4;
    if (r >= 0xD800 && r < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
      std::uint32_t r2 = hex4(p + 2);
      if (r2 >= 0xDC00 && r2 < 0xE000) {
        p += 6;
        d = text::encodeRune(0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00), d);
        continue;
      }
    }
    d = text::encodeRune(r, d);  // a lone surrogate becomes U+FFFD
  }
  dst = d;
  return p;
}

// Decodes the body of a valid string (between its quotes) onto out, in one
// pass and without a reallocation unless invalid bytes need more room.
void decodeBody(std::string& out, const char* p, const char* end) {
  std::size_t extra = 0;
  while (p < end) {
    std::size_t old = out.size();
    std::size_t rest = static_cast<std::size_t>(end - p);
    out.resize_and_overwrite(old + rest + kSlack + extra, [&](char* buf, std::size_t n) {
      char* d = buf + old;
      p = decodeSome(p, end, d, buf + n);
      return static_cast<std::size_t>(d - buf);
    });
    extra = rest / 2 + 64;  // stopped for invalid bytes: give them room
  }
}

}  // namespace

Result<Value> parse(std::string_view text) { return Validator(text, nullptr).run(); }

Result<Value> parseMembers(std::string_view text, std::vector<RawMember>& out) {
  out.clear();
  auto v = Validator(text, &out).run();
  if (!v) out.clear();
  return v;
}

Result<Value> parseLeading(std::string_view text, std::vector<RawMember>& out, std::size_t& used, bool& truncated) {
  out.clear();
  Validator validator(text, &out);
  auto v = validator.leading();
  used = static_cast<std::size_t>(validator.position() - text.data());
  truncated = !v && used >= text.size();
  if (!v) out.clear();
  return v;
}

void rawMembers(Value object, std::vector<RawMember>& out) {
  out.clear();
  const char* p = object.raw.data();
  const char* end = p + object.raw.size();
  p = skipWsPtr(p + 1, end);
  if (p >= end || *p == '}') return;
  for (;;) {
    const char* k = p;
    p = skipString(p, end);
    std::string_view key(k + 1, static_cast<std::size_t>(p - k - 2));
    bool escaped = key.find('\\') != std::string_view::npos;
    p = skipWsPtr(p, end);
    p = skipWsPtr(p + 1, end);  // the colon
    const char* v = p;
    p = skipValue(p, end);
    out.push_back(
        RawMember{key, escaped, Value{kindOfFirst(*v), std::string_view(v, static_cast<std::size_t>(p - v))}});
    p = skipWsPtr(p, end);
    if (p >= end || *p != ',') return;
    p = skipWsPtr(p + 1, end);
  }
}

std::vector<Member> members(Value object) {
  std::vector<RawMember> raw;
  rawMembers(object, raw);
  std::vector<Member> out;
  out.reserve(raw.size());
  for (const RawMember& m : raw) {
    Member mem;
    const char* end = m.key.data() + m.key.size();
    if (m.keyEscaped || scan::find<NonAscii>(m.key.data(), end) != end) {
      decodeKey(mem.key, m);
    } else {
      mem.key.assign(m.key);  // neither escapes nor UTF-8 to check
    }
    mem.value = m.value;
    out.push_back(std::move(mem));
  }
  return out;
}

std::vector<Value> elements(Value array) {
  std::vector<Value> out;
  const char* p = array.raw.data();
  const char* end = p + array.raw.size();
  p = skipWsPtr(p + 1, end);
  if (p >= end || *p == ']') return out;
  for (;;) {
    const char* v = p;
    p = skipValue(p, end);
    out.push_back(Value{kindOfFirst(*v), std::string_view(v, static_cast<std::size_t>(p - v))});
    p = skipWsPtr(p, end);
    if (p >= end || *p != ',') return out;
    p = skipWsPtr(p + 1, end);
  }
}

void appendString(std::string& out, Value str) {
  if (str.raw.size() < 2) return;
  decodeBody(out, str.raw.data() + 1, str.raw.data() + str.raw.size() - 1);
}

void appendStringStart(std::string& out, Value str, std::size_t limit) {
  if (str.raw.size() < 2) return;
  const char* body = str.raw.data() + 1;
  const std::size_t size = str.raw.size() - 2;
  // Every byte of output takes at most six of input (an escape gives at
  // least one), so this much input gives `limit` bytes and the character
  // after them, which a cut through a surrogate pair may have spoilt.
  const std::size_t want = size <= 12 || limit >= (size - 12) / 6 ? size : 6 * limit + 12;
  std::size_t cut = 0;
  while (cut < want) cut += body[cut] == '\\' ? (body[cut + 1] == 'u' ? 6 : 2) : 1;
  decodeBody(out, body, body + std::min(cut, size));
}

std::string decodeString(Value str) {
  std::string out;
  appendString(out, str);
  return out;
}

void decodeKey(std::string& out, const RawMember& m) {
  out.clear();
  decodeBody(out, m.key.data(), m.key.data() + m.key.size());
}

Result<std::int64_t> toInt64(Value number) {
  std::string_view s = number.raw;
  if (number.kind != Kind::Number || s.empty())
    return fail("json: " + std::string(kindName(number.kind)) + " is not a number");
  bool neg = s[0] == '-';
  std::size_t i = neg ? 1 : 0;
  if (i >= s.size()) return fail("json: invalid number " + std::string(s));
  // Magnitude accumulated as unsigned; the negative range is one larger.
  const std::uint64_t limit = neg ? (static_cast<std::uint64_t>(INT64_MAX) + 1) : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (!isDigit(c)) return fail("json: number " + std::string(s) + " is not an integer");
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) {
      // Finish checking the form first: a fraction or exponent is reported
      // as such, not as an overflow.
      for (std::size_t j = i; j < s.size(); ++j) {
        if (!isDigit(s[j])) return fail("json: number " + std::string(s) + " is not an integer");
      }
      return fail("json: number " + std::string(s) + " overflows a 64-bit integer");
    }
    v = v * 10 + d;
  }
  if (neg) return static_cast<std::int64_t>(0 - v);
  return static_cast<std::int64_t>(v);
}

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

}  // namespace vorl::json
