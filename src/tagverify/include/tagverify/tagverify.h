// Struct-tag assertion engine.
//
// Validates a record tree against the rules its fields carry in their tags:
//   assert:"<expression>"        the rule; absent or empty: no rule
//   assertError:"<text>"         fixed error text when the rule fails
//   assertErrorf:"'<fmt>', args" formatted error text when the rule fails
//   assertNext:"-"               the field adds nothing to the names of what it holds
// The walk is depth first, in declaration order, into records, pointers, lists, arrays and maps;
// everything inside a field is checked before the field's own rule. Failed rules are collected;
// a broken rule (bad tags, an expression that does not compile or fails to run) stops the walk.
// Records are read through the reflection layer only, so records declared by plugin code
// validate exactly like native ones.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "expr/expr.h"
#include "expr/value.h"
#include "rt/value.h"

namespace drovo::tagverify {

class TagVerify;
// Options are applied in order by New; a later option overrides an earlier one.
using Option = std::function<void(TagVerify&)>;

// Adds or replaces a function (called with positional arguments) or a variable visible to the
// expressions under `name`. Replacing a built-in (ip, file, ...) is allowed; the reserved names
// assert, value, struct and global make New fail.
Option WithFuncOrVar(std::string name, expr::Function fn);
Option WithFuncOrVar(std::string name, rt::Any value);
Option WithFuncOrVar(std::string name, expr::Value value);
// Tag keys giving display names, tried in order (default yaml, then json).
Option WithNameTags(std::vector<std::string> tags);
Option WithAssertTag(std::string key);        // default "assert"
Option WithAssertErrorTag(std::string key);   // default "assertError"
Option WithAssertErrorfTag(std::string key);  // default "assertErrorf"
// Use the process-wide cache of compiled expressions (default on).
Option WithCache(bool on);

// `v` views the record to validate or a pointer to it; its storage must outlive the returned
// object. Fails with "got %s instead of a struct" for anything else and with
// "expr func/var %s is already registered" when an option registers a reserved name.
Result<std::unique_ptr<TagVerify>> New(rt::Value v, std::vector<Option> options = {});

// One validation run over one record tree. Not thread-safe (the variables change during the
// walk); the compiled-expression cache it uses is shared process-wide and thread-safe.
class TagVerify {
 public:
  ~TagVerify();
  TagVerify(const TagVerify&) = delete;
  TagVerify& operator=(const TagVerify&) = delete;

  // Walks the tree and runs every rule. Rules only read the tree; functions registered with
  // WithFuncOrVar must not change it during the walk (runs index the lists they scan). Returns the
  // first hard error if the walk stopped on one, else the accumulated failures as one error ("1
  // error occurred: ..." / "%d errors occurred:
  // ..."), else nil. Failures accumulate across calls.
  Error Assert();
  // The failures accumulated so far, in the order found.
  std::vector<Error> AssertErrors() const;

  struct State;

 private:
  TagVerify();
  friend Result<std::unique_ptr<TagVerify>> New(rt::Value, std::vector<Option>);
  friend Option WithFuncOrVar(std::string, expr::Value);
  friend Option WithNameTags(std::vector<std::string>);
  friend Option WithAssertTag(std::string);
  friend Option WithAssertErrorTag(std::string);
  friend Option WithAssertErrorfTag(std::string);
  friend Option WithCache(bool);

  std::unique_ptr<State> state_;
};

// Number of compilations done for the process-wide cache so far (for tests and diagnostics).
size_t CacheCompilations();

// Helpers registered as expression functions by New (ip, file, abspath, deref, mapkey).
// True for an IPv4 address in dotted decimal (no leading zeros) or an IPv6 address in any
// standard form (embedded IPv4 tail allowed); no zone, prefix or brackets.
bool IsIP(std::string_view text);
// True when something exists at `path` (links followed).
bool IsFile(const std::string& path);
// True when `path` is not empty and begins with "/".
bool IsAbsPath(std::string_view path);
// The target of a pointer, or `v` itself; a nil pointer or nil is an error.
Result<expr::Value> Deref(const expr::Value& v);
// The keys (as text) of a map, through one pointer; an empty list for anything else.
std::vector<std::string> MapKey(const expr::Value& v);

}  // namespace drovo::tagverify
