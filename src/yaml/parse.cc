#include "parse.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <vector>

#include "base/gofmt.h"

namespace drovo::yaml::detail {

namespace {

// Builds nodes from yaml-cpp's parse events.
class Builder final : public YAML::EventHandler {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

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

 private:
  Node& Make(const YAML::Mark& mark, Node::Kind kind, const std::string& tag,
             YAML::anchor_t anchor) {
    Node& n = doc_.nodes.emplace_back();
    n.kind = kind;
    n.line = mark.line + 1;
    n.column = mark.column + 1;
    if (tag == "!") {
      // yaml-cpp marks every non-plain scalar with the non-specific tag "!".
      if (kind == Node::Kind::kScalar) n.style = Node::Style::kQuoted;
    } else if (tag != "?" && !tag.empty()) {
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
  std::vector<Node*> open_;
  std::map<YAML::anchor_t, const Node*> anchors_;
  std::string pending_anchor_;
};

}  // namespace

Stream::Stream(std::string text)
    : input_(std::move(text)), parser_(std::make_unique<YAML::Parser>(input_)) {}
Stream::~Stream() = default;

Result<std::unique_ptr<Document>> Stream::Next() {
  if (done_) return std::unique_ptr<Document>();
  auto doc = std::make_unique<Document>();
  Builder builder(*doc);
  try {
    if (!parser_->HandleNextDocument(builder)) {
      done_ = true;
      return std::unique_ptr<Document>();
    }
  } catch (const YAML::Exception& e) {
    done_ = true;
    if (e.mark.is_null()) return Errorf("yaml: %s", e.msg);
    return Errorf("yaml: line %d: %s", e.mark.line + 1, e.msg);
  } catch (const std::exception& e) {
    done_ = true;
    return Errorf("yaml: %s", e.what());
  }
  return doc;
}

}  // namespace drovo::yaml::detail
