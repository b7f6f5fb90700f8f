// Parsing of YAML text into documents of yaml::Node (yaml-cpp's event parser underneath).
#pragma once

#include <deque>
#include <memory>
#include <sstream>
#include <string>

#include "base/error.h"
#include "yaml/yaml.h"

namespace YAML {
class Parser;
}

namespace drovo::yaml::detail {

// One parsed document. Nodes live as long as the document; aliases point into it (and may form
// cycles, which the decoder detects).
struct Document {
  std::deque<Node> nodes;
  const Node* root = nullptr;  // null for an empty document
};

// The documents of one text, parsed one at a time.
class Stream {
 public:
  explicit Stream(std::string text);
  ~Stream();
  // The next document; nullptr at the end of the stream; a "yaml: line N: ..." error on bad
  // syntax (the stream is then finished).
  Result<std::unique_ptr<Document>> Next();

 private:
  std::string text_;          // kept to read scalar styles, which yaml-cpp's events do not carry
  size_t offset_ = 0;         // of yaml-cpp's positions in text_ (a byte order mark is not counted)
  bool positions_ok_ = true;  // false for UTF-16/32 input, whose positions do not map
  std::istringstream input_;
  std::unique_ptr<YAML::Parser> parser_;
  bool done_ = false;
};

}  // namespace drovo::yaml::detail
