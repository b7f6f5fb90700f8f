/*
 * Lays out a tree of OutNode values as YAML text: EmitDocument hands the root to a Writer, whose
 * Node method recurses through block mappings, block sequences and flow collections and writes
 * each scalar in a style picked from the requested style, the context and an Analysis of its text.
 * All Writer methods share one running position: the column, whether the last output was blank,
 * and whether the line so far holds only indentation. WriteIndent and Indicator read this position
 * to decide on line breaks and separating spaces. Scalar consumes a one-shot flag that
 * BlockMapping sets after a simple key's colon.
 */
#include "emit.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/gofmt.h"

namespace drovo::yaml::detail {

namespace {

// Indentation step: nested block collections move in to the next multiple of 4 columns.
constexpr int kBestIndent = 4;

// What a scalar's text allows (libyaml's analysis).
struct Analysis {
  // Set when the text contains any line break.
  bool multiline = false;
  // Plain style is allowed inside a flow collection.
  bool flow_plain = true;
  // Plain style is allowed in block context.
  bool block_plain = true;
  bool single_quoted = true;
  // Literal block style is allowed.
  bool block = true;
};

// Byte length of the UTF-8 sequence that starts with lead byte c; continuation or invalid bytes
// count as 1, so a scan always advances.
size_t Width(unsigned char c) {
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Recognizes CR, LF and the multibyte breaks NEL, LS and PS starting at byte i; an index past the
// end is not a break.
bool IsBreakAt(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  auto c = static_cast<unsigned char>(s[i]);
  if (c == '\r' || c == '\n') return true;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
       static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    return true;
  }
  return false;
}

// The end of the text counts as blank, so an indicator in last position is treated as followed by
// whitespace.
bool IsBlankAt(std::string_view s, size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || IsBreakAt(s, i) || s[i] == '\0';
}

// Judges the character at i from its first bytes only; bytes past the end read as 0. Tab and CR
// fall outside the accepted ranges, so text holding them is marked special and ends up
// double-quoted.
bool IsPrintableAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  unsigned char c = b(i);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && b(i + 1) >= 0xA0) ||
         (c > 0xC2 && c < 0xED) || (c == 0xED && b(i + 1) < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(b(i + 1) == 0xBB && b(i + 2) == 0xBF) &&
          !(b(i + 1) == 0xBF && (b(i + 2) == 0xBE || b(i + 2) == 0xBF))) ||
         (c >= 0xF0 && c <= 0xF4);
}

// Scans the text once, character by character, collecting facts about indicators, spaces and
// breaks, then turns them into the allowed styles. For example, in "a: b" the ':' is followed by a
// space, which sets both indicator flags, so neither plain style is allowed and the text ends up
// single-quoted.
Analysis Analyze(std::string_view value) {
  Analysis a;
  // Empty text can be neither a literal block nor plain inside flow; plain in block context stays
  // allowed.
  if (value.empty()) {
    a.flow_plain = false;
    a.block = false;
    return a;
  }
  bool block_indicators = false, flow_indicators = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false, previous_space = false, previous_break = false;
  // A document marker at the start would read as the start or end of a document.
  if (value.substr(0, 3) == "---" || value.substr(0, 3) == "...") {
    block_indicators = true;
    flow_indicators = true;
  }
  // Updated after each character; the first character is judged by the i == 0 switch instead.
  bool preceded_by_whitespace = true;
  for (size_t i = 0; i < value.size();) {
    size_t w = Width(static_cast<unsigned char>(value[i]));
    bool followed_by_whitespace = IsBlankAt(value, i + w);
    char c = value[i];
    // The first character can open a construct that is harmless mid-text: "-x" stays plain, but "-
    // x" would read as a sequence entry.
    if (i == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          flow_indicators = block_indicators = true;
          break;
        case '?':
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) flow_indicators = block_indicators = true;
          break;
        default:
          break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        // "a#b" stays plain, while "a #b" would start a comment.
        case '#':
          if (preceded_by_whitespace) flow_indicators = block_indicators = true;
          break;
        default:
          break;
      }
    }
    if (!IsPrintableAt(value, i)) special = true;
    // NEL, LS and PS are line breaks to libyaml but not to our YAML 1.2 reader: write them escaped
    // in double quotes so that the text reads back unchanged.
    if (IsBreakAt(value, i) && c != '\n' && c != '\r') special = true;
    // Tracks space-then-break and break-then-space pairs; for example, "a \nb" sets space_break,
    // which leaves only double quotes.
    if (c == ' ') {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreakAt(value, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_whitespace = IsBlankAt(value, i);
    i += w;
  }
  a.multiline = line_breaks;
  // Leading or trailing blanks would be lost in a plain reading.
  if (leading_space || leading_break || trailing_space || trailing_break)
    a.flow_plain = a.block_plain = false;
  if (trailing_space) a.block = false;
  if (break_space) a.flow_plain = a.block_plain = a.single_quoted = false;
  if (space_break || special) a.flow_plain = a.block_plain = a.single_quoted = a.block = false;
  if (line_breaks) a.flow_plain = a.block_plain = false;
  if (flow_indicators) a.flow_plain = false;
  if (block_indicators) a.block_plain = false;
  return a;
}

// kSeqItem lets a nested block collection start on the "- " line, and kKey forces double quotes on
// multiline text.
enum class Ctx { kTop, kMapValue, kSeqItem, kKey };
enum class Final { kPlain, kSingle, kDouble, kLiteral };

class Writer {
 public:
  std::string out;

  // Empty collections always go to flow, so they print as {} or []. A flow parent forces flow on
  // every child. A collection clears simple_value_ so that scalars inside it are not taken as a
  // simple key's value.
  void Node(const OutNode& n, int parent_indent, Ctx ctx, int flow_level) {
    if (n.kind != OutNode::Kind::kScalar) simple_value_ = false;
    switch (n.kind) {
      case OutNode::Kind::kScalar:
        Scalar(n, parent_indent, ctx, flow_level);
        return;
      case OutNode::Kind::kMapping:
        if (flow_level > 0 || n.flow || n.items.empty())
          return FlowCollection(n, parent_indent, flow_level);
        return BlockMapping(n, IncreaseIndent(parent_indent, false, ctx));
      case OutNode::Kind::kSequence:
        if (flow_level > 0 || n.flow || n.items.empty())
          return FlowCollection(n, parent_indent, flow_level);
        return BlockSequence(n, IncreaseIndent(parent_indent, false, ctx));
    }
  }

  // Ends the document with a newline unless the output already sits at column 0.
  void Finish() {
    if (column_ > 0) Break();
  }

 private:
  // The root (indent -1) gets column 0 for a block collection and 4 for literal text. Inside a
  // sequence item, content starts after "- "; otherwise the indent rounds up to the next multiple
  // of 4: 0 → 4, 2 → 4, 4 → 8.
  static int IncreaseIndent(int indent, bool flow, Ctx ctx) {
    if (indent < 0) return flow ? kBestIndent : 0;
    if (ctx == Ctx::kSeqItem) return indent + 2;  // skip the "- " indicator
    return kBestIndent * ((indent + kBestIndent) / kBestIndent);
  }

  void Put(char c) {
    out.push_back(c);
    ++column_;
  }
  void Write(std::string_view s) {
    out.append(s);
    column_ += static_cast<int>(s.size());
  }
  void Break() {
    out.push_back('\n');
    column_ = 0;
    indention_ = true;
  }
  // Starts a new line unless the line holds only indentation not past indent. After "- " at column
  // 1 with indent 2 it pads instead, so "- - a" and "- key: v" stay on one line.
  void WriteIndent(int indent) {
    if (indent < 0) indent = 0;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) Break();
    while (column_ < indent) Put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  // need_whitespace adds a separating space when the last output was not blank; is_whitespace and
  // is_indention record what this indicator leaves for the next call.
  void Indicator(std::string_view s, bool need_whitespace, bool is_whitespace, bool is_indention) {
    if (need_whitespace && !whitespace_) Put(' ');
    Write(s);
    whitespace_ = is_whitespace;
    indention_ = indention_ && is_indention;
  }

  // libyaml's check_simple_key: keys on several lines or longer than 128 bytes, and non-empty
  // collections, are written after a "? " indicator.
  static bool SimpleKey(const OutNode& key) {
    // A collection key is simple only when empty, since it is then written in flow as {} or [].
    if (key.kind != OutNode::Kind::kScalar) return key.items.empty();
    return !Analyze(key.text).multiline && key.tag.size() + key.text.size() <= 128;
  }

  void BlockMapping(const OutNode& n, int indent) {
    // Items are taken in pairs; an unpaired trailing key is not written.
    for (size_t i = 0; i + 1 < n.items.size(); i += 2) {
      const OutNode& key = n.items[i];
      WriteIndent(indent);
      if (SimpleKey(key)) {
        Node(key, indent, Ctx::kKey, 0);
        Indicator(":", false, false, false);
        // Tells the next scalar that it follows "key:", which Scalar's tagged-literal check reads.
        simple_value_ = true;
      } else {
        // Complex key: "? ", then the key at the value position, then ":" on a new line at the
        // mapping's indentation.
        Indicator("?", true, false, true);
        Node(key, indent, Ctx::kMapValue, 0);
        WriteIndent(indent);
        Indicator(":", true, false, true);
      }
      Node(n.items[i + 1], indent, Ctx::kMapValue, 0);
    }
  }

  void BlockSequence(const OutNode& n, int indent) {
    for (const OutNode& item : n.items) {
      WriteIndent(indent);
      // "-" keeps indention_ set, so a nested block collection can continue on the same line.
      Indicator("-", true, false, true);
      Node(item, indent, Ctx::kSeqItem, 0);
    }
  }

  void FlowCollection(const OutNode& n, int indent, int flow_level) {
    bool mapping = n.kind == OutNode::Kind::kMapping;
    // The opening bracket counts as whitespace, so the first item follows it directly. After each
    // comma, the item's own writer adds a space, giving "[a, b]" and "{a: b}".
    Indicator(mapping ? "{" : "[", true, true, false);
    size_t step = mapping ? 2 : 1;
    for (size_t i = 0; i + step - 1 < n.items.size(); i += step) {
      if (i > 0) Indicator(",", false, false, false);
      if (mapping) {
        // Flow keys go straight to Scalar, bypassing Node.
        Scalar(n.items[i], indent, Ctx::kKey, flow_level + 1);
        Indicator(":", false, false, false);
        Node(n.items[i + 1], indent, Ctx::kMapValue, flow_level + 1);
      } else {
        Node(n.items[i], indent, Ctx::kSeqItem, flow_level + 1);
      }
    }
    Indicator(mapping ? "}" : "]", false, false, false);
  }

  // Starts from the requested style and falls back as the analysis forbids: plain → single →
  // double, and literal → double. For example, an empty plain item in a flow list becomes '',
  // while an empty block map value stays plain and prints nothing.
  static Final SelectStyle(const OutNode& n, const Analysis& a, Ctx ctx, int flow_level) {
    bool simple_key = ctx == Ctx::kKey;
    Final style = n.style == OutNode::Style::kDoubleQuoted ? Final::kDouble
                  : n.style == OutNode::Style::kLiteral    ? Final::kLiteral
                                                           : Final::kPlain;
    if (simple_key && a.multiline) style = Final::kDouble;
    if (style == Final::kPlain) {
      if ((flow_level > 0 && !a.flow_plain) || (flow_level == 0 && !a.block_plain))
        style = Final::kSingle;
      if (n.text.empty() && (flow_level > 0 || simple_key)) style = Final::kSingle;
    }
    if (style == Final::kSingle && !a.single_quoted) style = Final::kDouble;
    if (style == Final::kLiteral && (!a.block || flow_level > 0 || simple_key))
      style = Final::kDouble;
    return style;
  }

  void Scalar(const OutNode& n, int parent_indent, Ctx ctx, int flow_level) {
    Analysis a = Analyze(n.text);
    Final style = SelectStyle(n, a, ctx, flow_level);
    // Reads and clears the flag, so it affects this scalar only.
    bool simple_value = std::exchange(simple_value_, false);
    if (style == Final::kLiteral && !n.tag.empty() && !simple_value &&
        IncreaseIndent(parent_indent, true, ctx) <= column_ + (whitespace_ ? 0 : 1)) {
      // Our reader (yaml-cpp) reads a tagged block scalar that is not the value of a simple
      // key only when its lines are indented more than its tag (go-yaml writes "- !!binary |"
      // followed by lines two columns in): such text is double-quoted instead.
      style = Final::kDouble;
    }
    if (!n.tag.empty()) {
      Indicator(n.tag, true, false, false);  // the scalar below writes the blank after it
    }
    switch (style) {
      case Final::kPlain:
        // Plain text needs a separating blank unless one was just written.
        if (!whitespace_) Put(' ');
        Write(n.text);
        whitespace_ = false;
        indention_ = false;
        break;
      case Final::kSingle: {
        Indicator("'", true, false, false);
        // Quotes inside are doubled: it's → 'it''s'.
        for (char c : n.text) {
          if (c == '\'') Put('\'');
          Put(c);
        }
        Indicator("'", false, false, false);
        break;
      }
      case Final::kDouble:
        DoubleQuoted(n.text);
        break;
      case Final::kLiteral: {
        // The indentation indicator counts from the enclosing collection's indentation (go-yaml
        // writes 4 after "- " although the lines are only two columns in, which does not read
        // back).
        const int indent = IncreaseIndent(parent_indent, true, ctx);
        // A literal that is a map value at indent 4 gets its lines at column 8 and indicator 4. A
        // root literal (parent -1) gets its lines at 4 and indicator 4.
        Literal(n.text, indent, indent - std::max(parent_indent, 0));
        break;
      }
    }
  }

  void DoubleQuoted(std::string_view s) {
    Indicator("\"", true, false, false);
    for (size_t i = 0; i < s.size();) {
      size_t w = Width(static_cast<unsigned char>(s[i]));
      // A sequence cut short by the end of the text is handled one byte at a time.
      if (i + w > s.size()) w = 1;
      auto c = static_cast<unsigned char>(s[i]);
      bool bom = c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBB &&
                 static_cast<unsigned char>(s[i + 2]) == 0xBF;
      if (!IsPrintableAt(s, i) || bom || IsBreakAt(s, i) || c == '"' || c == '\\') {
        // Decode the rune to choose its escape.
        uint32_t r = c;
        if (w == 2) r = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        if (w == 3) {
          r = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
              (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
        }
        if (w == 4) {
          r = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
              ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
              (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
        }
        Put('\\');
        switch (r) {
          case 0x00:
            Put('0');
            break;
          case 0x07:
            Put('a');
            break;
          case 0x08:
            Put('b');
            break;
          case 0x09:
            Put('t');
            break;
          case 0x0A:
            Put('n');
            break;
          case 0x0B:
            Put('v');
            break;
          case 0x0C:
            Put('f');
            break;
          case 0x0D:
            Put('r');
            break;
          case 0x1B:
            Put('e');
            break;
          case 0x22:
            Put('"');
            break;
          case 0x5C:
            Put('\\');
            break;
          case 0x85:
            Put('N');
            break;
          case 0xA0:
            Put('_');
            break;
          case 0x2028:
            Put('L');
            break;
          case 0x2029:
            Put('P');
            break;
          default:
            // Runes without a named escape take the smallest hex form that holds them.
            if (r <= 0xFF)
              Write(Sprintf("x%02X", r));
            else if (r <= 0xFFFF)
              Write(Sprintf("u%04X", r));
            else
              Write(Sprintf("U%08X", r));
        }
      } else {
        Write(s.substr(i, w));
      }
      i += w;
    }
    Indicator("\"", false, false, false);
  }

  // Writes "|", an optional indentation indicator and a chomping indicator, then the text with
  // indent spaces before each content line. It never gets empty text: Analyze marks that as not
  // block, so SelectStyle picks another style.
  void Literal(std::string_view s, int indent, int indicator) {
    Indicator("|", true, false, false);
    // Text that starts with a space or a break would leave the reader guessing its indentation, so
    // the count is given explicitly.
    if (!s.empty() && (s[0] == ' ' || IsBreakAt(s, 0))) Write(std::to_string(indicator));
    // Chomping: "-" without a final line break, "+" when the text ends in more than one.
    size_t last = s.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
    // Examples: "a" → "|-", "a\n" → "|" (clip), "a\n\n" → "|+". The backward steps skip
    // continuation bytes to land on the start of the last character.
    if (!IsBreakAt(s, last)) {
      Write("-");
    } else if (last == 0) {
      Write("+");
    } else {
      size_t prev = last - 1;
      while (prev > 0 && (static_cast<unsigned char>(s[prev]) & 0xC0) == 0x80) --prev;
      if (IsBreakAt(s, prev)) Write("+");
    }
    Break();
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < s.size();) {
      if (IsBreakAt(s, i)) {
        // CR LF is copied as one break.
        size_t w = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'
                       ? 2
                       : Width(static_cast<unsigned char>(s[i]));
        out.append(s.substr(i, w));
        column_ = 0;
        indention_ = true;
        i += w;
        breaks = true;
      } else {
        // Padding goes only before content, so empty lines stay free of trailing spaces.
        if (breaks) {
          while (column_ < indent) Put(' ');
        }
        size_t w = Width(static_cast<unsigned char>(s[i]));
        Write(s.substr(i, w));
        i += w;
        indention_ = false;
        breaks = false;
      }
    }
  }

  bool simple_value_ = false;  // the next scalar is the value of a simple key
  // Column of the next byte on the current line, counted in bytes.
  int column_ = 0;
  // True when the last output was a space, indentation or an opening indicator, so no separating
  // blank is needed.
  bool whitespace_ = true;
  // True while the current line holds only indentation and indicators such as "-" or "?".
  bool indention_ = true;
};

}  // namespace

// Parent indent -1 marks the root, so a top-level block collection starts at column 0.
std::string EmitDocument(const OutNode& root) {
  Writer w;
  w.Node(root, -1, Ctx::kTop, 0);
  w.Finish();
  return std::move(w.out);
}

}  // namespace drovo::yaml::detail
