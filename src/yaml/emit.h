// Layout of YAML text with go-yaml v3's emitter rules (four-space indentation, block style,
// scalar style chosen from the text).
#pragma once

#include <string>
#include <vector>

namespace drovo::yaml::detail {

// A node to write. Mapping items are key, value, key, value, ...
struct OutNode {
  enum class Kind { kScalar, kMapping, kSequence };
  // Requested scalar styles: plain text the emitter may still have to quote, text that must be
  // double-quoted, and a literal block.
  enum class Style { kPlain, kDoubleQuoted, kLiteral };

  Kind kind = Kind::kScalar;
  Style style = Style::kPlain;
  std::string text;
  std::string tag;    // written before the scalar ("!!binary"), usually empty
  bool flow = false;  // collections: write in flow style
  std::vector<OutNode> items;
};

// One document: the text of `root` followed by a newline.
std::string EmitDocument(const OutNode& root);

}  // namespace drovo::yaml::detail
