#include "parse.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/gofmt.h"

namespace drovo::yaml::detail {

namespace {

// Builds nodes from yaml-cpp's parse events.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The style of the scalar whose node starts at `pos` (at its properties, if any): the
// indicator after the tag and anchor and the blanks and comments that may follow them.
Node::Style ScalarStyleAt(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size()) {
    char c = text[i];
    if (c == '!' || c == '&') {
      while (i < text.size() && !IsBlank(text[i])) ++i;
    } else if (IsBlank(c)) {
      ++i;
    } else if (c == '#' && i > pos && IsBlank(text[i - 1])) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      break;
    }
  }
  if (i >= text.size()) return Node::Style::kPlain;
  switch (text[i]) {
    case '\'':
      return Node::Style::kSingleQuoted;
    case '"':
      return Node::Style::kDoubleQuoted;
    case '|':
      return Node::Style::kLiteral;
    case '>':
      return Node::Style::kFolded;
    default:
      return Node::Style::kPlain;
  }
}

// The name of the alias whose `*` is at `pos`, as yaml-cpp scans it: up to a blank, a line break
// or a flow indicator.
std::string_view AliasNameAt(std::string_view text, size_t pos) {
  if (pos >= text.size() || text[pos] != '*') return {};
  size_t end = pos + 1;
  while (end < text.size() && !IsBlank(text[end]) &&
         std::string_view("[]{},").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return text.substr(pos + 1, end - pos - 1);
}

class Builder final : public YAML::EventHandler {
 public:
  // `text` is the source from yaml-cpp's position 0 on; empty when positions do not map to it.
  Builder(Document& doc, std::string_view text) : doc_(doc), text_(text) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_anchor_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Node& n = Make(mark, Node::Kind::kScalar, "?", anchor);
    Add(n);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Node& n = Make(mark, Node::Kind::kAlias, "?", 0);
    auto it = anchors_.find(anchor);
    if (it != anchors_.end()) {
      n.alias = it->second;
      n.value = it->second->anchor;
    }
    Add(n);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node& n = Make(mark, Node::Kind::kScalar, tag, anchor);
    n.value = value;
    if (tag == "!" || !n.tag.empty()) {
      // yaml-cpp marks non-plain scalars with the non-specific tag "!" (as it does a plain
      // scalar tagged "!"); the text tells which it is, and the style of tagged scalars.
      n.style = text_.empty() ? (tag == "!" ? Node::Style::kDoubleQuoted : Node::Style::kPlain)
                              : ScalarStyleAt(text_, static_cast<size_t>(mark.pos));
    }
    Add(n);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    Node& n = Make(mark, Node::Kind::kSequence, tag, anchor);
    n.style = style == YAML::EmitterStyle::Flow ? Node::Style::kFlow : Node::Style::kBlock;
    Add(n);
    open_.push_back(&n);
  }
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    Node& n = Make(mark, Node::Kind::kMapping, tag, anchor);
    n.style = style == YAML::EmitterStyle::Flow ? Node::Style::kFlow : Node::Style::kBlock;
    Add(n);
    open_.push_back(&n);
  }
  void OnMapEnd() override { open_.pop_back(); }

  // The line of the innermost collection still open (0 when none is).
  int InnermostOpenLine() const { return open_.empty() ? 0 : open_.back()->line; }

 private:
  Node& Make(const YAML::Mark& mark, Node::Kind kind, const std::string& tag,
             YAML::anchor_t anchor) {
    Node& n = doc_.nodes.emplace_back();
    n.kind = kind;
    n.line = mark.line + 1;
    n.column = mark.column + 1;
    if (tag != "!" && tag != "?" && !tag.empty()) {
      static constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
      n.tag =
          tag.compare(0, kPrefix.size(), kPrefix) == 0 ? "!!" + tag.substr(kPrefix.size()) : tag;
    }
    if (anchor != 0) {
      n.anchor = pending_anchor_;
      anchors_[anchor] = &n;
    }
    pending_anchor_.clear();
    return n;
  }
  void Add(Node& n) {
    if (open_.empty()) {
      if (doc_.root == nullptr) doc_.root = &n;
      return;
    }
    open_.back()->content.push_back(&n);
  }

  Document& doc_;
  std::string_view text_;
  std::vector<Node*> open_;
  std::map<YAML::anchor_t, const Node*> anchors_;
  std::string pending_anchor_;
};

// go-yaml's form of a scanner error: the line is left out when it is the first.
Error ScannerError(int line, std::string_view problem) {
  if (line <= 1) return Errorf("yaml: %s", problem);
  return Errorf("yaml: line %d: %s", line, problem);
}

// Whether the indentation of line `line` (0-based) holds a tab.
bool TabInIndentation(std::string_view text, int line) {
  size_t pos = 0;
  for (int l = 0; l < line; ++l) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  for (; pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'); ++pos) {
    if (text[pos] == '\t') return true;
  }
  return false;
}

// yaml-cpp reports a tab in block indentation as whatever structure it then fails to find
// ("illegal map value", "end of map not found", ...); go-yaml names the tab. Flow collections
// allow tabs, so their errors keep yaml-cpp's text.
bool IsTabIndentationError(std::string_view text, const YAML::Exception& e) {
  if (e.msg == YAML::ErrorMsg::END_OF_MAP_FLOW || e.msg == YAML::ErrorMsg::END_OF_SEQ_FLOW ||
      e.msg == YAML::ErrorMsg::FLOW_END) {
    return false;
  }
  return TabInIndentation(text, e.mark.line);
}

}  // namespace

Stream::Stream(std::string text) : text_(std::move(text)), input_(text_) {
  // yaml-cpp reads UTF-16 and UTF-32 too (converted, so its positions are not ours) and skips
  // a UTF-8 byte order mark without counting it.
  auto byte = [&](size_t i) { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 1; };
  if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    offset_ = 3;
  } else if (byte(0) == 0 || byte(1) == 0 || (byte(0) == 0xFE && byte(1) == 0xFF) ||
             (byte(0) == 0xFF && byte(1) == 0xFE)) {
    positions_ok_ = false;
  }
  parser_ = std::make_unique<YAML::Parser>(input_);
}
Stream::~Stream() = default;

Result<std::unique_ptr<Document>> Stream::Next() {
  if (done_) return std::unique_ptr<Document>();
  auto doc = std::make_unique<Document>();
  std::string_view source;
  if (positions_ok_) source = std::string_view(text_).substr(std::min(offset_, text_.size()));
  Builder builder(*doc, source);
  try {
    if (!parser_->HandleNextDocument(builder)) {
      done_ = true;
      return std::unique_ptr<Document>();
    }
  } catch (const YAML::DeepRecursion& e) {
    done_ = true;
    // yaml-cpp's mark is where its scanner had got to, possibly the end of the text; the
    // collection that went one level too deep is the innermost one open.
    int line = builder.InnermostOpenLine();
    if (line == 0) line = e.mark.is_null() ? 0 : e.mark.line + 1;
    return ScannerError(line, Sprintf("exceeded max depth of %d", e.depth()));
  } catch (const YAML::Exception& e) {
    done_ = true;
    if (e.mark.is_null()) return Errorf("yaml: %s", e.msg);
    if (!source.empty() && IsTabIndentationError(source, e)) {
      return ScannerError(e.mark.line + 1, "found character that cannot start any token");
    }
    if (e.msg == YAML::ErrorMsg::UNKNOWN_ANCHOR) {
      // go-yaml's text, which names the alias (yaml-cpp's does not).
      std::string_view name = AliasNameAt(source, static_cast<size_t>(e.mark.pos));
      if (!name.empty()) {
        return Errorf("yaml: line %d: unknown anchor '%s' referenced", e.mark.line + 1, name);
      }
    }
    return Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  } catch (const std::exception& e) {
    done_ = true;
    return Errorf("yaml: %s", e.what());
  }
  return doc;
}

}  // namespace drovo::yaml::detail
