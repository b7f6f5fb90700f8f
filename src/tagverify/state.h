// Internal state of a TagVerify instance and the pieces that share it.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "expr/expr.h"
#include "tagverify/tagverify.h"

namespace drovo::tagverify {

// What the walk needs of one field, read from its tags once per record type.
struct FieldPlan {
  bool exported = false;
  bool assert_next = false;
  std::string name;          // declared name
  std::string display_name;  // from the name tags
  std::string rule;          // assert expression; empty: no rule
  bool has_error = false;
  bool has_errorf = false;
  std::string error_text;  // assertError or assertErrorf value
};

// One step of a path, linked to its parent; texts are built only when a message needs them.
struct PathStep {
  enum class Kind { kRoot, kName, kIndex, kKey };
  const PathStep* parent = nullptr;
  Kind kind = Kind::kRoot;
  std::string_view name;  // kRoot, kName
  size_t index = 0;       // kIndex
  rt::Value key;          // kKey
};

// Field path: declared names joined by dots (kIndex and kKey steps add nothing).
std::string FieldPathText(const PathStep* step);
// Name path: display names joined by dots, [i] for list elements, ['key'] for map entries.
std::string NamePathText(const PathStep* step);

struct TagVerify::State {
  rt::Value argument;  // as given to New
  rt::Value global;    // the record, through at most one pointer
  std::string global_name;

  std::map<std::string, expr::Value> functions;
  expr::Env env;
  expr::Value* value_var = nullptr;
  expr::Value* struct_var = nullptr;
  expr::Value* assert_var = nullptr;
  expr::Value assert_fn;
  expr::Value errorf_fn;

  MultiError errors;
  std::vector<std::string> name_tags{"yaml", "json"};
  std::string assert_key = "assert";
  std::string error_key = "assertError";
  std::string errorf_key = "assertErrorf";
  bool cache = true;

  std::unordered_map<const rt::Type*, std::vector<FieldPlan>> plans;
  static constexpr int kMaxDepth = 1000;
  int depth = 0;  // records being walked
  std::string program_text;

  // The field whose rule is running.
  const FieldPlan* field = nullptr;
  const PathStep* name_path = nullptr;
  rt::Value field_value;

  const std::vector<FieldPlan>& PlanOf(const rt::Type* record);
  // Walks `record`; returns the first hard error.
  Error Walk(const rt::Value& record, const PathStep* field_path, const PathStep* name_path);
  Error CheckField(const rt::Value& record, size_t i, const FieldPlan& plan,
                   const PathStep* field_path, const PathStep* name_path);
  Error WalkInto(rt::Value& value, const PathStep* field_path, const PathStep* name_path);
  // Runs "assert(<rule>)" with or without the cache.
  Error RunRule(const std::string& rule);
  // The bound assert function.
  Result<expr::Value> AssertCall(std::span<const expr::Value> args);
  Result<expr::Value> ErrorfCall(std::span<const expr::Value> args);
};

// Registers ip, file, abspath, deref, mapkey and strjoin in `functions`.
void AddBuiltins(std::map<std::string, expr::Value>& functions);

// Runs `text` through the process-wide compiled-expression cache: a cached program runs as is;
// otherwise the text is compiled type-checked against `env`, run, and cached when the run
// succeeded.
Error RunCached(const std::string& text, const expr::Env& env);

}  // namespace drovo::tagverify
