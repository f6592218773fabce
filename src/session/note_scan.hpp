#pragma once
// A check of a stored note made as its bytes stream past, for listings that
// show only the start of each note's first prompt and how many sessions it
// holds. It accepts exactly the notes that unmarshalNote decodes and holds
// no more of the note than the start of that prompt and a fingerprint of
// each session, so a listing's memory does not grow with the size of its
// notes.
//
// What it keeps besides that: the open containers, one bit each (a note
// nested a million levels deep costs 125 kB), the member key being read (up
// to a few dozen bytes) and a timestamp's significant characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorl::session {

// How Unmarshal uses a member of the note object, by its decoded key.
enum class FieldRole : std::uint8_t { None, Version, Text, Prompt, Timestamp };
FieldRole fieldRole(std::string_view key);

class NoteScan {
 public:
  // Keeps up to `keep` bytes of the decoded prompt.
  explicit NoteScan(std::size_t keep);

  // The next bytes of the note.
  void feed(std::string_view piece);

  // After the last piece: true when unmarshalNote accepts the whole note.
  bool finish() const;

  // When finish() is true: the first `keep` bytes of the first session's
  // prompt as unmarshalNote decodes it (all of it when it is shorter).
  const std::string& promptStart() const { return prompt_; }

  // When finish() is true: the number of sessions that unmarshalNote gives,
  // identical sessions counted once. Sessions are told apart by a 64-bit
  // fingerprint of their text, so two different sessions whose fingerprints
  // collide (a chance of about one in 2^64 for a pair) count once.
  std::size_t sessions() const { return seen_.size(); }

 private:
  enum class State : std::uint8_t {
    Root,        // before the note's first value
    Value,       // before a value inside a container
    ElemOrEnd,   // just after '['
    KeyOrEnd,    // just after '{'
    Key,         // after ',' in an object
    Colon,       // after a key
    AfterValue,  // after a value inside a container
    String,
    Escape,   // after a backslash in a string
    Unicode,  // in the four digits of \u
    Literal,
    Number,
    Done,  // after a complete value, before the next one or the end
    Rejected,
  };
  enum class NumberPart : std::uint8_t { Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits };
  // Where the decoded text of the string being read goes.
  enum class Into : std::uint8_t { Nothing, Key, Prompt, Timestamp };

  void step(const char*& p, const char* end);
  void startSession(char c);
  // The fingerprint of the value being read, fed its bytes in order
  // however they were cut into pieces.
  void fingerprint(const char* p, const char* end);
  void endSession();
  void startValue(char c);
  void startString(bool isKey);
  void endString();
  void endValue() { state_ = depth_ == 0 ? State::Done : State::AfterValue; }
  void stepNumber(char c, bool& consumed);
  void push(bool object);
  void pop();
  bool topIsObject() const;
  void reject() { state_ = State::Rejected; }

  // Decoding of the string being read, as Unmarshal's reader decodes it.
  void emit(const char* s, std::size_t n);
  void emitRune(char32_t r);
  void rawByte(unsigned char c);
  void flushUtf8();
  void flushSurrogate();
  void unicodeEscape(char32_t r);
  void timestampByte(char c);
  bool timestampValid() const;

  std::size_t keep_;
  State state_ = State::Root;

  // Open containers: bit set for an object.
  std::vector<std::uint64_t> stack_;
  std::size_t depth_ = 0;
  // The role of the root object's member being read.
  FieldRole role_ = FieldRole::None;

  // The string being read.
  bool keyString_ = false;
  Into into_ = Into::Nothing;
  unsigned char utf8_[4] = {};
  std::size_t utf8Len_ = 0;
  char32_t highSurrogate_ = 0;  // a \u escape waiting for its partner
  char32_t unicode_ = 0;
  int unicodeDigits_ = 0;

  // A root member's key, decoded; keys longer than any field name are not
  // kept.
  std::string key_;
  bool keyLong_ = false;

  std::string prompt_;
  // The value being read is the note's first.
  bool first_ = true;

  // The fingerprint of the value being read: a running hash of its 8-byte
  // words, the bytes of a word not yet complete, and its length.
  std::uint64_t hash_ = 0;
  std::uint64_t word_ = 0;
  std::size_t length_ = 0;
  // The fingerprint and length of each distinct value read so far.
  std::vector<std::pair<std::uint64_t, std::size_t>> seen_;

  // A timestamp, decoded, with the fraction's digits past the ninth left
  // out (they do not change what it reads as).
  std::string timestamp_;
  bool timestampLong_ = false;
  bool inFraction_ = false;
  std::size_t fractionDigits_ = 0;
  std::size_t timestampSeen_ = 0;

  // The literal being read and how far.
  std::string_view literal_;
  std::size_t literalPos_ = 0;

  // The number being read; for a version, its value so far.
  NumberPart number_ = NumberPart::Minus;
  bool versionNumber_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;
};

}  // namespace vorl::session
