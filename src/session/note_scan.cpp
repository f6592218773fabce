// The streaming note check. It follows the JSON grammar that the note
// decoder's reader validates one byte at a time (string bodies a block at a time), so
// a note may arrive cut anywhere; every piece of state that a cut could
// split (an escape, a UTF-8 sequence, a surrogate pair, a number) lives in
// the object, not on the stack.
//
// unmarshalNote takes the note when it is one or more JSON values, each null
// or an object, with white space or nothing between them, and each member whose key names a field (an exact match or
// one without regard to letter case) holds null or the field's kind: a string, an integer that fits 64 bits for the
// version, an RFC 3339 time for the timestamp. A later member replaces an earlier one; null leaves it.
#include "session/note_scan.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "json/grammar.hpp"
#include "json/scan.hpp"
#include "timeutil/time.hpp"

namespace vorl::session {
namespace {

using ascii::isDigit;
using json::grammar::isWs;
using json::grammar::simpleEscape;
using json::scan::Backslash;
using json::scan::Control;
using json::scan::NonAscii;
using json::scan::Quote;

// No field name is longer than this once decoded, letter-case variants that
// take three bytes for one letter included.
constexpr std::size_t kKeyLimit = 48;

// A timestamp with more significant characters than this (date, clock, a
// point, nine digits and a seven-byte tail) cannot read as a time.
constexpr std::size_t kTimestampLimit = 36;

}  // namespace

NoteScan::NoteScan(std::size_t keep) : keep_(keep) {}

void NoteScan::feed(std::string_view piece) {
  const char* p = piece.data();
  const char* end = p + piece.size();
  const auto between = [this] { return state_ == State::Root || state_ == State::Done; };
  // Where the bytes of the value being read start in this piece.
  const char* from = between() ? nullptr : p;
  while (p < end && state_ != State::Rejected) {
    const bool wasBetween = between();
    step(p, end);
    if (state_ == State::Rejected) return;
    if (wasBetween && !between()) {
      from = p - 1;  // the value's first byte
    } else if (!wasBetween && state_ == State::Done) {
      fingerprint(from, p);
      endSession();
      from = nullptr;
    }
  }
  if (from != nullptr) fingerprint(from, end);
}

void NoteScan::startSession(char c) {
  hash_ = 0;
  word_ = 0;
  length_ = 0;
  if (c == '{') {
    push(true);
    state_ = State::KeyOrEnd;
  } else {
    literal_ = "null";
    literalPos_ = 1;
    state_ = State::Literal;
  }
}

namespace {

std::uint64_t mix(std::uint64_t h) {
  h *= 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}

}  // namespace

void NoteScan::fingerprint(const char* p, const char* end) {
  // Bytes up to the next word boundary one at a time, then whole words.
  for (; p < end && length_ % 8 != 0; ++p, ++length_) {
    word_ |= std::uint64_t{static_cast<unsigned char>(*p)} << (8 * (length_ % 8));
    if ((length_ + 1) % 8 == 0) {
      hash_ = mix(hash_ ^ word_);
      word_ = 0;
    }
  }
  for (; end - p >= 8; p += 8, length_ += 8) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | static_cast<unsigned char>(p[i]);
    hash_ = mix(hash_ ^ w);
  }
  for (; p < end; ++p, ++length_) word_ |= std::uint64_t{static_cast<unsigned char>(*p)} << (8 * (length_ % 8));
}

void NoteScan::endSession() {
  const std::pair<std::uint64_t, std::size_t> print{mix(hash_ ^ word_ ^ mix(length_)), length_};
  if (std::find(seen_.begin(), seen_.end(), print) == seen_.end()) seen_.push_back(print);
  first_ = false;
}

bool NoteScan::finish() const { return state_ == State::Done; }

void NoteScan::push(bool object) {
  if (depth_ / 64 >= stack_.size()) stack_.push_back(0);
  const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
  if (object) {
    stack_[depth_ / 64] |= bit;
  } else {
    stack_[depth_ / 64] &= ~bit;
  }
  ++depth_;
}

void NoteScan::pop() {
  --depth_;
  endValue();
}

bool NoteScan::topIsObject() const { return ((stack_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1u) != 0; }

void NoteScan::step(const char*& p, const char* end) {
  switch (state_) {
    case State::Root:
    case State::Done:
      while (p < end && isWs(*p)) ++p;
      if (p == end) return;
      // Only an object or null decodes as a session; anything else is
      // either not JSON or not a note.
      if (*p == '{' || *p == 'n') {
        startSession(*p++);
      } else {
        reject();
      }
      return;

    case State::Value:
    case State::ElemOrEnd:
      while (p < end && isWs(*p)) ++p;
      if (p == end) return;
      if (state_ == State::ElemOrEnd && *p == ']') {
        ++p;
        pop();
        return;
      }
      startValue(*p++);
      return;

    case State::KeyOrEnd:
    case State::Key:
      while (p < end && isWs(*p)) ++p;
      if (p == end) return;
      if (state_ == State::KeyOrEnd && *p == '}') {
        ++p;
        pop();
        return;
      }
      if (*p++ != '"') return reject();
      startString(true);
      return;

    case State::Colon:
      while (p < end && isWs(*p)) ++p;
      if (p == end) return;
      if (*p++ != ':') return reject();
      state_ = State::Value;
      return;

    case State::AfterValue: {
      while (p < end && isWs(*p)) ++p;
      if (p == end) return;
      const char c = *p++;
      const bool object = topIsObject();
      if (c == ',') {
        state_ = object ? State::Key : State::Value;
      } else if (c == (object ? '}' : ']')) {
        pop();
      } else {
        reject();
      }
      return;
    }

    case State::String: {
      if (into_ == Into::Nothing) {
        p = json::scan::find<Quote | Backslash | Control>(p, end);
      } else {
        // A run of plain ASCII is text as it stands.
        const char* q = json::scan::find<Quote | Backslash | Control | NonAscii>(p, end);
        if (q != p) {
          flushSurrogate();
          flushUtf8();
          emit(p, static_cast<std::size_t>(q - p));
          p = q;
        }
      }
      if (p == end) return;
      const auto c = static_cast<unsigned char>(*p++);
      if (c >= 0x80) {
        rawByte(c);
      } else if (c == '"') {
        endString();
      } else if (c == '\\') {
        flushUtf8();
        state_ = State::Escape;
      } else {
        reject();  // a control byte
      }
      return;
    }

    case State::Escape: {
      const char c = *p++;
      if (const char s = simpleEscape(c); s != 0) {
        if (into_ != Into::Nothing) {
          flushSurrogate();
          emit(&s, 1);
        }
        state_ = State::String;
      } else if (c == 'u') {
        unicode_ = 0;
        unicodeDigits_ = 0;
        state_ = State::Unicode;
      } else {
        reject();
      }
      return;
    }

    case State::Unicode: {
      const int h = ascii::hexValue(*p++);
      if (h < 0) return reject();
      unicode_ = (unicode_ << 4) | static_cast<char32_t>(h);
      if (++unicodeDigits_ == 4) {
        if (into_ != Into::Nothing) unicodeEscape(unicode_);
        state_ = State::String;
      }
      return;
    }

    case State::Literal:
      if (*p++ != literal_[literalPos_]) return reject();
      if (++literalPos_ == literal_.size()) endValue();
      return;

    case State::Number: {
      bool consumed = true;
      stepNumber(*p, consumed);
      if (consumed) ++p;
      return;
    }

    case State::Rejected: return;
  }
}

void NoteScan::startValue(char c) {
  // A member of the note object must hold null or its field's kind.
  const bool member = depth_ == 1;
  if (member && c != 'n') {
    switch (role_) {
      case FieldRole::None: break;
      case FieldRole::Version:
        if (c != '-' && !isDigit(c)) return reject();
        break;
      case FieldRole::Text:
      case FieldRole::Prompt:
      case FieldRole::Timestamp:
        if (c != '"') return reject();
        break;
    }
  }
  switch (c) {
    case '{':
      push(true);
      state_ = State::KeyOrEnd;
      return;
    case '[':
      push(false);
      state_ = State::ElemOrEnd;
      return;
    case '"': startString(false); return;
    case 't': literal_ = "true"; break;
    case 'f': literal_ = "false"; break;
    case 'n': literal_ = "null"; break;
    default:
      if (c != '-' && !isDigit(c)) return reject();
      state_ = State::Number;
      versionNumber_ = member && role_ == FieldRole::Version;
      negative_ = false;
      magnitude_ = 0;
      number_ = NumberPart::Minus;
      if (c != '-') {
        bool consumed = true;
        stepNumber(c, consumed);
      } else {
        negative_ = true;
      }
      return;
  }
  literalPos_ = 1;
  state_ = State::Literal;
}

// One byte of a number; leaves `consumed` false when the byte ends the
// number and belongs to what follows.
void NoteScan::stepNumber(char c, bool& consumed) {
  const bool digit = isDigit(c);
  if (versionNumber_ && digit && (number_ == NumberPart::Minus || number_ == NumberPart::Int)) {
    // Only an integer that fits 64 bits (the negative range is one larger)
    // is a version.
    const std::uint64_t limit = negative_ ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude_ > (limit - d) / 10) return reject();
    magnitude_ = magnitude_ * 10 + d;
  }
  switch (number_) {
    case NumberPart::Minus:
      if (!digit) return reject();
      number_ = c == '0' ? NumberPart::Zero : NumberPart::Int;
      return;
    case NumberPart::Zero:
    case NumberPart::Int:
    case NumberPart::Frac:
      if (digit && number_ != NumberPart::Zero) return;
      if (c == '.' && number_ != NumberPart::Frac) {
        if (versionNumber_) return reject();
        number_ = NumberPart::Dot;
        return;
      }
      if (c == 'e' || c == 'E') {
        if (versionNumber_) return reject();
        number_ = NumberPart::Exp;
        return;
      }
      break;
    case NumberPart::Dot:
      if (!digit) return reject();
      number_ = NumberPart::Frac;
      return;
    case NumberPart::Exp:
      if (c == '+' || c == '-') {
        number_ = NumberPart::ExpSign;
        return;
      }
      [[fallthrough]];
    case NumberPart::ExpSign:
      if (!digit) return reject();
      number_ = NumberPart::ExpDigits;
      return;
    case NumberPart::ExpDigits:
      if (digit) return;
      break;
  }
  consumed = false;
  endValue();
}

void NoteScan::startString(bool isKey) {
  keyString_ = isKey;
  state_ = State::String;
  utf8Len_ = 0;
  highSurrogate_ = 0;
  into_ = Into::Nothing;
  if (depth_ != 1) return;
  if (isKey) {
    into_ = Into::Key;
    key_.clear();
    keyLong_ = false;
  } else if (role_ == FieldRole::Prompt && first_) {
    prompt_.clear();
    if (keep_ > 0) into_ = Into::Prompt;
  } else if (role_ == FieldRole::Timestamp) {
    into_ = Into::Timestamp;
    timestamp_.clear();
    timestampLong_ = false;
    inFraction_ = false;
    fractionDigits_ = 0;
    timestampSeen_ = 0;
  }
}

void NoteScan::endString() {
  if (into_ != Into::Nothing) {
    flushUtf8();
    flushSurrogate();
  }
  if (keyString_) {
    if (depth_ == 1) role_ = keyLong_ ? FieldRole::None : fieldRole(key_);
    state_ = State::Colon;
    return;
  }
  if (into_ == Into::Timestamp && !timestampValid()) return reject();
  endValue();
}

void NoteScan::emit(const char* s, std::size_t n) {
  switch (into_) {
    case Into::Nothing: return;
    case Into::Key:
      if (key_.size() + n > kKeyLimit) {
        keyLong_ = true;
        into_ = Into::Nothing;
      } else {
        key_.append(s, n);
      }
      return;
    case Into::Prompt:
      prompt_.append(s, std::min(n, keep_ - prompt_.size()));
      // The rest of the prompt is still checked, but not decoded.
      if (prompt_.size() == keep_) into_ = Into::Nothing;
      return;
    case Into::Timestamp:
      for (std::size_t i = 0; i < n; ++i) timestampByte(s[i]);
      return;
  }
}

void NoteScan::emitRune(char32_t r) {
  char buf[4];
  emit(buf, static_cast<std::size_t>(text::encodeRune(r, buf) - buf));
}

// A byte of 0x80 or above in a string: valid UTF-8 sequences are text, each
// byte that does not belong to one becomes U+FFFD.
void NoteScan::rawByte(unsigned char c) {
  if (into_ == Into::Nothing) return;
  flushSurrogate();
  utf8_[utf8Len_++] = c;
  for (;;) {
    if (utf8Len_ == 0) return;
    const text::Utf8Lead lead = text::utf8Lead(utf8_[0]);
    bool bad = lead.len == 0;
    for (std::size_t i = 1; !bad && i < utf8Len_ && i < lead.len; ++i) {
      const unsigned lo = i == 1 ? lead.lo : 0x80, hi = i == 1 ? lead.hi : 0xBF;
      bad = utf8_[i] < lo || utf8_[i] > hi;
    }
    std::size_t used = 1;
    if (bad) {
      emitRune(text::kRuneError);
    } else if (utf8Len_ >= lead.len) {
      emit(reinterpret_cast<const char*>(utf8_), lead.len);
      used = lead.len;
    } else {
      return;  // wait for the rest of the sequence
    }
    std::copy(utf8_ + used, utf8_ + utf8Len_, utf8_);
    utf8Len_ -= used;
  }
}

// What follows cannot continue a sequence: the bytes still waiting (a first
// byte and the continuation bytes that fit it) each become U+FFFD.
void NoteScan::flushUtf8() {
  for (; utf8Len_ > 0; --utf8Len_) emitRune(text::kRuneError);
}

void NoteScan::flushSurrogate() {
  if (highSurrogate_ == 0) return;
  highSurrogate_ = 0;
  emitRune(text::kRuneError);
}

// A \u escape: a high surrogate waits for a low one to pair with; a
// surrogate without its partner becomes U+FFFD.
void NoteScan::unicodeEscape(char32_t r) {
  if (highSurrogate_ != 0) {
    const char32_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (r >= 0xDC00 && r < 0xE000) {
      emitRune(0x10000 + ((high - 0xD800) << 10) + (r - 0xDC00));
      return;
    }
    emitRune(text::kRuneError);
  }
  if (r >= 0xD800 && r < 0xDC00) {
    highSurrogate_ = r;
    return;
  }
  emitRune(r);
}

void NoteScan::timestampByte(char c) {
  const std::size_t at = timestampSeen_++;
  if (at < 19) {
    timestamp_.push_back(c);
  } else if (at == 19) {
    timestamp_.push_back(c);
    inFraction_ = c == '.';
  } else if (inFraction_ && isDigit(c)) {
    // Digits past the ninth are below a nanosecond.
    if (fractionDigits_++ < 9) timestamp_.push_back(c);
  } else {
    inFraction_ = false;
    if (timestamp_.size() >= kTimestampLimit) {
      timestampLong_ = true;
    } else {
      timestamp_.push_back(c);
    }
  }
}

bool NoteScan::timestampValid() const {
  return !timestampLong_ && timeutil::Time::parseRfc3339(timestamp_).has_value();
}

}  // namespace vorl::session
