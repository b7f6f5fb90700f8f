// Syntax check of JSON text with encoding/json's scanner messages.
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/utf8.h"
#include "json/json.h"

namespace drovo::json {

namespace {

// A bracket that would open a container deeper than this is rejected with "exceeded max depth".
constexpr size_t kMaxNestingDepth = 10000;

// Go's quoteChar.
std::string QuoteChar(unsigned char c) {
  // The two quote characters get fixed forms; any other byte is quoted as a string and its double
  // quotes are swapped for single ones, so a tab reads '\t'.
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string q = Quote(utf8::Encode(c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks the text once with a single position; every error names the byte at pos_, and Check hands
// that position back as the offset.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  Error Check(size_t* offset) {
    Error err = Run();
    // The offset is written only on error; on success the caller's value is left as it was.
    if (err && offset) *offset = pos_;
    return err;
  }

 private:
  enum class Container { kArray, kObject };

  // Called only while pos_ is inside the text, since it reads the byte there.
  Error Invalid(std::string_view context) {
    return Error::New("invalid character " + QuoteChar(static_cast<unsigned char>(s_[pos_])) + " " +
                      std::string(context));
  }
  Error End() {
    // Moving pos_ to the end makes every truncated input report its full length as the offset.
    pos_ = s_.size();
    return Error::New("unexpected end of JSON input");
  }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // A stack of open containers stands in for recursion, so deep input cannot overflow the C++
  // stack; the outer loop reads one value, the inner loop handles what follows it.
  Error Run() {
    std::vector<Container> stack;
    for (;;) {
      // A value.
      SkipSpace();
      if (pos_ >= s_.size()) return End();
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxNestingDepth) return Invalid("exceeded max depth");
        ++pos_;
        stack.push_back(c == '{' ? Container::kObject : Container::kArray);
        SkipSpace();
        if (pos_ >= s_.size()) return End();
        // An empty container is closed at once and counts as a complete value; otherwise control
        // returns to the outer loop for the first element, after reading the first key for an
        // object.
        if (c == '[' && s_[pos_] == ']') {
          ++pos_;
          stack.pop_back();
        } else if (c == '{' && s_[pos_] == '}') {
          ++pos_;
          stack.pop_back();
        } else if (c == '{') {
          if (Error err = Key()) return err;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (Error err = String()) return err;
      } else if (c == '-' || IsDigit(c)) {
        if (Error err = Number()) return err;
      } else if (c == 't') {
        if (Error err = Literal("true")) return err;
      } else if (c == 'f') {
        if (Error err = Literal("false")) return err;
      } else if (c == 'n') {
        if (Error err = Literal("null")) return err;
      } else {
        return Invalid("looking for beginning of value");
      }
      // After a complete value: close containers or move to the next element.
      for (;;) {
        SkipSpace();
        if (stack.empty()) {
          // Only blanks may follow the top-level value, so "1 2" fails at the 2.
          if (pos_ < s_.size()) return Invalid("after top-level value");
          return Error();
        }
        if (pos_ >= s_.size()) return End();
        char d = s_[pos_];
        if (stack.back() == Container::kArray) {
          if (d == ',') {
            ++pos_;
            // After a comma the outer loop must find a value, so a trailing comma as in [1,] fails
            // there with looking for beginning of value.
            break;
          }
          if (d == ']') {
            ++pos_;
            stack.pop_back();
            continue;
          }
          return Invalid("after array element");
        }
        if (d == ',') {
          ++pos_;
          SkipSpace();
          if (pos_ >= s_.size()) return End();
          // After a comma in an object a key must follow, so {"a":1,} fails in Key.
          if (Error err = Key()) return err;
          break;
        }
        if (d == '}') {
          ++pos_;
          stack.pop_back();
          continue;
        }
        return Invalid("after object key:value pair");
      }
    }
  }

  // An object key and its colon; the position is at the key's first byte.
  Error Key() {
    if (s_[pos_] != '"') return Invalid("looking for beginning of object key string");
    if (Error err = String()) return err;
    SkipSpace();
    if (pos_ >= s_.size()) return End();
    if (s_[pos_] != ':') return Invalid("after object key");
    ++pos_;
    return Error();
  }

  Error String() {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return Error();
      }
      if (c < 0x20) return Invalid("in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return End();
        char e = s_[pos_];
        if (e == 'u') {
          ++pos_;
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (pos_ >= s_.size()) return End();
            char h = s_[pos_];
            // OR-ing 0x20 lowercases ASCII letters, so both A-F and a-f pass.
            if (!IsDigit(h) && !((h | 0x20) >= 'a' && (h | 0x20) <= 'f')) {
              return Invalid("in \\u hexadecimal character escape");
            }
          }
          // pos_ already stands past the fourth hex digit, so the shared step below is skipped.
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return Invalid("in string escape code");
        }
      }
      // Steps over an ordinary byte or over the character after a backslash; bytes at or above
      // 0x80 are not checked as UTF-8.
      ++pos_;
    }
    return End();
  }

  Error Number() {
    if (s_[pos_] == '-') {
      ++pos_;
      if (pos_ >= s_.size()) return End();
      if (!IsDigit(s_[pos_])) return Invalid("in numeric literal");
    }
    // A leading zero takes no more digits; in "01" the 1 is left for the caller, which rejects it
    // as after top-level value.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size()) return End();
      if (!IsDigit(s_[pos_])) return Invalid("after decimal point in numeric literal");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      // The sign is optional, but a digit must follow it.
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return End();
      if (!IsDigit(s_[pos_])) return Invalid("in exponent of numeric literal");
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    return Error();
  }

  Error Literal(std::string_view word) {
    // Run dispatched on the first letter, so matching starts at the second; "trUe" fails at offset
    // 2.
    ++pos_;
    for (size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (pos_ >= s_.size()) return End();
      if (s_[pos_] != word[i]) {
        return Invalid(Sprintf("in literal %s (expecting %s)", word,
                               QuoteChar(static_cast<unsigned char>(word[i]))));
      }
    }
    return Error();
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Runs a fresh Scanner over the text; nothing is decoded.
Error Validate(std::string_view text, size_t* error_offset) {
  return Scanner(text).Check(error_offset);
}

}  // namespace drovo::json
