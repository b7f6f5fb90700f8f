// The assertion expression language: compile once, run many times.
//
//   literals      1  0x1F  1.5  'text'  "text"  true  false  nil
//   names         value  global.Cluster.Nodes  struct.Profiles['default'].User  list[0]
//   operators     == != < <= > >=  and && or || not !  in  not in  + - * / %  c ? a : b
//   calls         ip(value)  len(x)  all/none/any/one/count/filter/map(list, {predicate})
//   predicates    {# > 1}  {.Name == value}  (# is the current element, .F short for #.F)
//
// Member access uses declared field names and follows pointers; indexing a map with a missing
// key gives the zero value of the map's value type; numbers of every width compare by value.
// Errors read "message (line:column)" followed by the expression line and a caret line.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "expr/value.h"

namespace drovo::expr {

struct RunMemo;

// Named variables and functions an expression is compiled against and run against. Not
// thread-safe; one environment per thread.
class Env {
 public:
  // Promises that the values reachable from this environment (the lists and records behind its
  // views) do not change until SetStable(false): runs may then keep indexes of the lists they
  // scan (e.g. counts of a field's values for `count(list, {.Name == x})`) and reuse them in
  // later runs. Each call drops the indexes kept so far.
  void SetStable(bool stable);
  // The indexes of the current stable period (null when not stable); used by runs.
  RunMemo* memo() const { return memo_.get(); }

  // Adds or replaces `name`.
  void Set(std::string_view name, Value v);
  // The entry `name`, or null. Entries are never removed: the pointer stays valid for the life
  // of the environment and shows later replacements.
  const Value* Find(std::string_view name) const;
  // The entry `name`, added as nil when absent; valid for the life of the environment.
  Value& Ref(std::string_view name);
  bool Has(std::string_view name) const { return Find(name) != nullptr; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> entries_;
  std::shared_ptr<RunMemo> memo_;  // set while stable
};

// A compiled expression. Immutable: one program may run on several threads at once, each with
// its own environment.
class Program;

// Parses and compiles `source`. With `types`, every name must exist in `types` and operations
// must fit the operand types of the values `types` holds now (else a compile error); the program
// is specialised for those types but stays correct when later runs see other types. Without
// `types`, names and types are only checked when the program runs.
Result<std::shared_ptr<const Program>> Compile(std::string_view source, const Env* types = nullptr);

// Runs `program` against `env`. Variables are read once when the run starts; functions called by
// the program may change `env` meanwhile (the change is seen by the next run).
Result<Value> Run(const Program& program, const Env& env);

// Compile (unchecked) and run.
Result<Value> Eval(std::string_view source, const Env& env);

// The source text a program was compiled from.
const std::string& SourceOf(const Program& program);

}  // namespace drovo::expr
