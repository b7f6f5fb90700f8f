// Content generation of symbol files. The walk follows the package scope in name order; types
// of other packages are written through an import table that gives each package one alias.
#include "generate.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "base/gofmt.h"
#include "const_literal.h"
#include "gofmt_tool.h"
#include "goplugin/symbols.h"

namespace drovo::goplugin {
namespace {

using interp::Kind;
using interp::Node;
using interp::NodeKind;
using interp::Object;
using interp::Type;

bool Exported(const std::string& name) {
  return !name.empty() && std::isupper(static_cast<unsigned char>(name[0])) != 0;
}

struct Val {
  std::string name;  // the symbol
  std::string ref;   // qualified reference or constant expression
  bool addr = false;
};

struct Method {
  std::string name, param, result, arg;
  std::string ret;            // "return", or empty for a method without results
  bool string_guard = false;  // String() string: answers "" while its function is unset
};

struct Wrap {
  std::string iface;  // the interface's name in its package
  std::string name;   // the wrapper type's name
  std::vector<Method> methods;
};

class Generator {
 public:
  Generator(interp::Program& prog, interp::Package& pkg) : prog_(prog), pkg_(pkg) {
    prefix_ = "_" + pkg.path + "_";
    for (char& c : prefix_)
      if (c == '/' || c == '-' || c == '.') c = '_';
    imports_["reflect"] = "reflect";
    imports_[pkg.path] = pkg.name;
    taken_ = {{"reflect", "reflect"},
              {pkg.name, pkg.path},
              // Kept for the constant rule, so that no other package takes these names.
              {"constant", "go/constant"},
              {"token", "go/token"}};
  }

  Result<std::string> Run(const std::string& dest);

 private:
  std::string Alias(const std::string& path);
  // The extracted package's name, noting that the file refers to the package.
  const std::string& Self() {
    self_used_ = true;
    return pkg_.name;
  }
  std::string TypeText(Type* t);
  std::string SigText(Type* sig);
  Val Constant(const std::string& name, Object* obj);
  Wrap MakeWrap(const std::string& name, Type* t);

  interp::Program& prog_;
  interp::Package& pkg_;
  std::string prefix_;
  std::map<std::string, std::string> imports_;  // path -> alias
  std::map<std::string, std::string> taken_;    // alias -> path
  bool needs_constant_ = false;
  bool self_used_ = false;
};

// A package gets its own name as alias; one named like the extracted package becomes "a" + its
// name, and any other clash is resolved the same way.
std::string Generator::Alias(const std::string& path) {
  if (path == pkg_.path) return Self();
  if (auto it = imports_.find(path); it != imports_.end()) return it->second;
  interp::Package* p = prog_.Find(path);
  std::string alias = p ? p->name : path.substr(path.rfind('/') + 1);
  if (alias == pkg_.name) alias = "a" + alias;
  while (taken_.count(alias) && taken_[alias] != path) alias = "a" + alias;
  taken_[alias] = path;
  imports_[path] = alias;
  return alias;
}

std::string Generator::TypeText(Type* t) {
  switch (t->kind) {
    case Kind::kNamed: {
      std::string name = t->name;
      if (!t->targs.empty()) {
        name = name.substr(0, name.find('['));
        name += "[";
        for (size_t i = 0; i < t->targs.size(); ++i)
          name += (i ? ", " : "") + TypeText(t->targs[i]);
        name += "]";
      }
      return t->pkg.empty() ? name : Alias(t->pkg) + "." + name;
    }
    case Kind::kArray:
      return "[" + std::to_string(t->len) + "]" + TypeText(t->elem);
    case Kind::kSlice:
      return "[]" + TypeText(t->elem);
    case Kind::kPointer:
      return "*" + TypeText(t->elem);
    case Kind::kMap:
      return "map[" + TypeText(t->key) + "]" + TypeText(t->elem);
    case Kind::kChan:
      if (t->dir == interp::ChanDir::kSend) return "chan<- " + TypeText(t->elem);
      if (t->dir == interp::ChanDir::kRecv) return "<-chan " + TypeText(t->elem);
      if (t->elem->kind == Kind::kChan && t->elem->dir == interp::ChanDir::kRecv)
        return "chan (" + TypeText(t->elem) + ")";
      return "chan " + TypeText(t->elem);
    case Kind::kFunc:
      return "func" + SigText(t);
    case Kind::kStruct: {
      std::string out = "struct{";
      for (size_t i = 0; i < t->fields.size(); ++i) {
        const interp::Field& f = t->fields[i];
        if (i) out += "; ";
        if (!f.embedded) out += f.name + " ";
        out += TypeText(f.type);
        if (!f.tag.empty()) out += " " + Quote(f.tag);
      }
      return out + "}";
    }
    case Kind::kInterface: {
      std::string out = "interface{";
      for (size_t i = 0; i < t->methods.size(); ++i)
        out += (i ? "; " : "") + t->methods[i].name + SigText(t->methods[i].sig);
      return out + "}";
    }
    case Kind::kUnsafePointer:
      return Alias("unsafe") + ".Pointer";
    default:
      return interp::TypeString(t);
  }
}

std::string Generator::SigText(Type* sig) {
  std::string out = "(";
  const auto& params = sig->params->fields;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    if (sig->variadic && i + 1 == params.size())
      out += "..." + TypeText(params[i].type->elem);
    else
      out += TypeText(params[i].type);
  }
  out += ")";
  const auto& results = sig->results ? sig->results->fields : std::vector<interp::Field>{};
  if (results.size() == 1) return out + " " + TypeText(results[0].type);
  if (!results.empty()) {
    out += " (";
    for (size_t i = 0; i < results.size(); ++i) out += (i ? ", " : "") + TypeText(results[i].type);
    out += ")";
  }
  return out;
}

// Untyped constants keep their exact value; typed ones are referenced.
Val Generator::Constant(const std::string& name, Object* obj) {
  if (!interp::IsUntyped(obj->type) || !obj->cv) return {name, Self() + "." + name};
  const interp::Constant& cv = *obj->cv;
  switch (obj->type->kind) {
    case Kind::kUntypedString:
      needs_constant_ = true;
      return {name, MakeFromLiteral(Quote(cv.s), "STRING")};
    case Kind::kUntypedInt:
    case Kind::kUntypedRune:
      needs_constant_ = true;
      return {name, MakeFromLiteral(cv.ToInt().get_str(), "INT")};
    case Kind::kUntypedFloat:
      needs_constant_ = true;
      return {name, MakeFromLiteral(FloatConstantText(cv.ToRat()), "FLOAT")};
    default:
      return {name, Self() + "." + name};
  }
}

// The method declarations reachable from an interface type's syntax (its own methods and those of
// the interfaces it embeds), by name: they hold the parameter names the type does not keep.
void CollectMethodDecls(Type* t, Node* expr, std::map<std::string, Node*>* out, int depth) {
  if (depth > 32) return;
  if (!expr && t && t->kind == Kind::kNamed && t->obj && t->obj->decl &&
      t->obj->decl->kind == NodeKind::kTypeSpec)
    expr = t->obj->decl->b;
  if (!expr) return;
  if (expr->kind != NodeKind::kInterfaceType) {
    if (expr->type && expr->type != t) CollectMethodDecls(expr->type, nullptr, out, depth + 1);
    return;
  }
  for (Node* f : expr->list) {
    if (!f->list.empty()) {
      out->emplace(f->list[0]->name, f->a);
    } else if (f->a && f->a->kind == NodeKind::kInterfaceType) {
      CollectMethodDecls(nullptr, f->a, out, depth + 1);
    } else if (f->a && f->a->type) {
      CollectMethodDecls(f->a->type, nullptr, out, depth + 1);
    }
  }
}

// Names declared in a parameter or result list, one per member; empty when the list declares
// a different number of members than the signature has.
std::vector<std::string> DeclaredNames(const std::vector<Node*>& fields, size_t want) {
  std::vector<std::string> names;
  for (Node* f : fields) {
    if (f->list.empty()) names.emplace_back();
    for (Node* id : f->list) names.push_back(id->name);
  }
  if (names.size() != want) return std::vector<std::string>(want);
  return names;
}

Wrap Generator::MakeWrap(const std::string& name, Type* t) {
  Wrap w{name, prefix_ + name, {}};
  std::map<std::string, Node*> decls;
  CollectMethodDecls(t, nullptr, &decls, 0);
  for (const interp::Method& m : interp::Under(t)->methods) {
    if (!Exported(m.name)) continue;
    const auto& params = m.sig->params->fields;
    const auto& results = m.sig->results ? m.sig->results->fields : std::vector<interp::Field>{};
    Node* decl = decls.count(m.name) ? decls[m.name] : nullptr;
    std::vector<std::string> pnames =
        DeclaredNames(decl ? decl->list : std::vector<Node*>{}, params.size());
    std::vector<std::string> rnames =
        DeclaredNames(decl ? decl->list2 : std::vector<Node*>{}, results.size());
    Method wm{.name = m.name};
    std::string param, arg;
    for (size_t i = 0; i < params.size(); ++i) {
      // "_" cannot be forwarded, so it is named like an unnamed parameter.
      std::string pname =
          pnames[i].empty() || pnames[i] == "_" ? "a" + std::to_string(i) : pnames[i];
      if (i) param += ", ", arg += ", ";
      if (m.sig->variadic && i + 1 == params.size()) {
        param += pname + " ..." + TypeText(params[i].type->elem);
        arg += pname + "...";
      } else {
        param += pname + " " + TypeText(params[i].type);
        arg += pname;
      }
    }
    std::string result;
    for (size_t i = 0; i < results.size(); ++i)
      result += (i ? ", " : "") + rnames[i] + " " + TypeText(results[i].type);
    wm.param = "(" + param + ")";
    wm.arg = "(" + arg + ")";
    wm.result = "(" + result + ")";
    wm.ret = results.empty() ? "" : "return";
    wm.string_guard = m.name == "String" && params.empty() && results.size() == 1 &&
                      results[0].type->kind == Kind::kString;
    w.methods.push_back(std::move(wm));
  }
  return w;
}

Result<std::string> Generator::Run(const std::string& dest) {
  std::vector<std::string> names;
  for (const auto& [name, obj] : pkg_.scope->names()) names.push_back(name);
  std::sort(names.begin(), names.end());

  std::vector<Val> vals;
  std::vector<std::string> types;
  std::vector<Wrap> wraps;
  for (const std::string& name : names) {
    if (!Exported(name)) continue;
    Object* obj = pkg_.scope->LookupLocal(name);
    switch (obj->kind) {
      case Object::K::kConst:
        vals.push_back(Constant(name, obj));
        break;
      case Object::K::kFunc:
        // A generic function has no value until it is instantiated.
        if (!obj->generic) vals.push_back({name, Self() + "." + name});
        break;
      case Object::K::kVar:
        vals.push_back({name, Self() + "." + name, true});
        break;
      case Object::K::kTypeName:
        if (obj->generic) break;  // likewise for generic types
        if (interp::UKind(obj->type) == Kind::kInterface &&
            (interp::Under(obj->type)->comparable_only ||
             !interp::Under(obj->type)->unions.empty()))
          break;  // a constraint (~int | ~float64) is no type a value can have
        types.push_back(name);
        Self();
        if (interp::UKind(obj->type) == Kind::kInterface)
          wraps.push_back(MakeWrap(name, obj->type));
        break;
      default:
        break;
    }
  }
  // A package the table does not refer to (nothing exported, or only untyped constants) is
  // still linked in, but imported for its side effects only: an unused import does not compile.
  if (!self_used_) imports_[pkg_.path] = "_";
  if (needs_constant_) {
    imports_["go/constant"] = "constant";
    imports_["go/token"] = "token";
  }

  std::string out = "// Code generated by extracting symbols from " + pkg_.path +
                    ". DO NOT EDIT.\n\npackage " + dest + "\n\nimport (\n";
  for (const auto& [path, alias] : imports_) out += "\t" + alias + " " + Quote(path) + "\n";
  out += ")\n\nfunc init() {\n\tSymbols[" + Quote(SymbolTableKey(pkg_.path, pkg_.name)) +
         "] = map[string]reflect.Value{\n";
  bool group = false;
  auto open_group = [&](const char* comment) {
    out += group ? "\n" : "";
    out += std::string("\t\t// ") + comment + "\n";
    group = true;
  };
  if (!vals.empty()) open_group("function, constant and variable definitions");
  for (const Val& v : vals) {
    out += "\t\t" + Quote(v.name) + ": reflect.ValueOf(" + (v.addr ? "&" : "") + v.ref + ")" +
           (v.addr ? ".Elem()" : "") + ",\n";
  }
  if (!types.empty()) open_group("type definitions");
  for (const std::string& t : types)
    out += "\t\t" + Quote(t) + ": reflect.ValueOf((*" + pkg_.name + "." + t + ")(nil)),\n";
  if (!wraps.empty()) open_group("interface wrapper definitions");
  for (const Wrap& w : wraps)
    out += "\t\t" + Quote("_" + w.iface) + ": reflect.ValueOf((*" + w.name + ")(nil)),\n";
  out += "\t}\n}\n";

  for (const Wrap& w : wraps) {
    out += "\n// " + w.name + " is an interface wrapper for " + w.iface + " type\n";
    out += "type " + w.name + " struct {\n\tIValue interface{}\n";
    for (const Method& m : w.methods)
      out += "\tW" + m.name + " func" + m.param + " " + m.result + "\n";
    out += "}\n";
    for (const Method& m : w.methods) {
      out += "\nfunc (W " + w.name + ") " + m.name + m.param + " " + m.result + " {\n";
      if (m.string_guard) out += "\tif W.WString == nil {\n\t\treturn \"\"\n\t}\n";
      out += "\t" + (m.ret.empty() ? "" : m.ret + " ") + "W.W" + m.name + m.arg + "\n}\n";
    }
  }
  Result<std::string> formatted = FormatGoSource(out);
  if (!formatted)
    return Error::New(Sprintf("failed to format source: %s: %s", formatted.error().message(), out));
  return formatted;
}

}  // namespace

Result<std::string> GenerateSymbols(interp::Program& prog, interp::Package& pkg,
                                    const std::string& dest) {
  return Generator(prog, pkg).Run(dest);
}

}  // namespace drovo::goplugin
