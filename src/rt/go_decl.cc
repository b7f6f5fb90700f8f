/*
 * Writes Go source that declares each named type given and every named type they reach. Declare
 * queues a type and drains the queue breadth-first, and Emit writes one "type Name ..."
 * declaration through Underlying. Each named type that Expr meets is queued through seen_, so it
 * is emitted only once across all calls. Problems found while writing are kept in error_, which
 * stays set and is returned by every later call.
 */
#include "rt/go_decl.h"

#include <deque>
#include <map>

#include "base/gofmt.h"

namespace drovo::rt {

namespace {

class Writer {
 public:
  Error Declare(const Type* t) {
    if (t->name().empty()) return Error::New("rt: cannot declare the unnamed type " + t->String());
    Queue(t);
    while (!queue_.empty()) {
      const Type* next = queue_.front();
      queue_.pop_front();
      if (Error e = Emit(next)) return e;
    }
    return error_;
  }
  std::string text() const { return out_; }

 private:
  // Records a named type for declaration; its name in the generated package.
  std::string Queue(const Type* t) {
    // Types are keyed by bare name because the output is a single package, so a second, distinct
    // type with the same name from another package path is an error.
    auto [it, fresh] = seen_.emplace(t->name(), t);
    if (fresh) {
      queue_.push_back(t);
    } else if (it->second != t && !error_) {
      error_ = Error::New("rt: two types named " + t->name() + ": " + it->second->pkg_path() +
                          " and " + t->pkg_path());
    }
    return t->name();
  }

  static std::string TagText(const Tag& tag) {
    const std::string& raw = tag.raw();
    // Tags go in a raw string literal unless they contain a backtick, which a raw literal cannot
    // hold.
    if (raw.find('`') == std::string::npos) return "`" + raw + "`";
    return Quote(raw);
  }

  std::string FieldLine(const Field& f) {
    std::string line = f.embedded ? Expr(f.type) : f.name + " " + Expr(f.type);
    if (!f.tag.raw().empty()) line += " " + TagText(f.tag);
    return line;
  }

  // A type as written where it is used: named types by name, others spelled out.
  std::string Expr(const Type* t) {
    if (!t) {
      if (!error_) error_ = Error::New("rt: invalid type descriptor");
      return "invalid";
    }
    // Unnamed types are spelled inline, types with no package path by bare name, and other named
    // types are queued and referred to by name; a field of type []pkg.Item, for instance, writes
    // []Item and queues Item.
    if (t->name().empty()) return Underlying(t, false);
    if (t->pkg_path().empty()) return t->name();  // predeclared (string, int, error)
    return Queue(t);
  }

  // The type's own form (for named types: what follows `type Name`).
  std::string Underlying(const Type* t, bool multiline) {
    switch (t->kind()) {
      case Kind::kSlice:
        return "[]" + Expr(t->elem());
      case Kind::kArray:
        return "[" + std::to_string(t->array_len()) + "]" + Expr(t->elem());
      case Kind::kMap:
        return "map[" + Expr(t->key()) + "]" + Expr(t->elem());
      case Kind::kPointer:
        return "*" + Expr(t->elem());
      case Kind::kInterface:
        // Every interface is written as any, whatever methods it has.
        return "any";
      case Kind::kFunc:
        return t->name().empty() ? t->String() : "func()";
      case Kind::kChan:
        if (!error_) error_ = Error::New("rt: cannot declare the channel type " + t->String());
        return t->String();
      case Kind::kStruct: {
        const auto& fields = t->fields();
        if (fields.empty()) return "struct{}";
        std::string s = "struct {";
        for (size_t i = 0; i < fields.size(); ++i) {
          // Only the top level of a declaration spans lines; nested unnamed structs stay on one
          // line, as in struct { X int; Y string }.
          if (multiline) {
            s += "\n\t" + FieldLine(fields[i]);
          } else {
            s += (i ? "; " : " ") + FieldLine(fields[i]);
          }
        }
        return s + (multiline ? "\n}" : " }");
      }
      case Kind::kInvalid:
        if (!error_) error_ = Error::New("rt: invalid type descriptor");
        return "invalid";
      default:
        return std::string(KindName(t->kind()));
    }
  }

  Error Emit(const Type* t) {
    // Named func types cannot be declared, so one queued through a field also fails the whole
    // call.
    if (t->kind() == Kind::kFunc)
      return Error::New("rt: cannot declare the func type " + t->String());
    out_ += "\ntype " + t->name() + " " + Underlying(t, true) + "\n";
    return error_;
  }

  std::map<std::string, const Type*> seen_;
  std::deque<const Type*> queue_;
  std::string out_;
  Error error_;
};

}  // namespace

Result<std::string> GoDeclarations(const std::vector<const Type*>& types,
                                   const std::string& package_name) {
  Writer w;
  for (const Type* t : types) {
    // One Writer serves the whole list, so a type reached from several entries is declared once.
    if (!t) return Error::New("rt: invalid type descriptor");
    if (Error e = w.Declare(t)) return e;
  }
  return "// Generated from the C++ descriptions of these types.\n\npackage " + package_name +
         "\n" + w.text();
}

}  // namespace drovo::rt
