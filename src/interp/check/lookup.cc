// Field and method lookup through embedded fields, method sets and interface satisfaction.
#include <set>

#include "check/checker.h"

namespace drovo::interp {

// Pointer identity: TypeTable interns composite types by their components' ids, so structurally
// equal types built through it share one pointer, while each named type is its own.
bool Identical(Type* a, Type* b) { return a == b; }

// Searches breadth-first by embedding depth. Each round checks the methods of named types and the
// fields of structs (or the methods of interfaces) at one depth, and queues embedded fields for
// the next round. A name found once at the shallowest depth wins, and a name found twice there is
// ambiguous. If nothing matches at any depth, or within 64 levels, the default Selection is
// returned.
Selection LookupFieldOrMethod(Type* t, bool addressable, const std::string& name,
                              const std::string& pkg) {
  (void)addressable;
  (void)pkg;
  Selection result;
  if (!t || name == "_") return result;
  struct Entry {
    Type* type;
    std::vector<int> path;
    bool indirect;
  };
  // Each entry carries the field-index path from t and whether a pointer was crossed to reach it.
  std::vector<Entry> current{{t, {}, false}};
  // A pointer to a named pointer type has no methods or fields.
  if (t->kind == Kind::kPointer && t->elem && t->elem->kind == Kind::kNamed &&
      UKind(t->elem) == Kind::kPointer) {
    return result;
  }
  // A named type reached again through embedding is skipped, which ends cycles such as a struct
  // embedding a pointer to itself.
  std::set<Type*> seen;
  for (int depth = 0; !current.empty() && depth < 64; ++depth) {
    int found = 0;
    Selection sel;
    std::vector<Entry> next;
    for (Entry& e : current) {
      Type* ty = e.type;
      bool ind = e.indirect;
      if (ty->kind == Kind::kPointer) {
        ty = ty->elem;
        ind = true;
      } else if (depth == 0 && ty->kind == Kind::kNamed && UKind(ty) == Kind::kPointer) {
        // Fields (not methods) are reachable through a named pointer type.
        Type* base = Under(ty)->elem;
        Type* bu = Under(base);
        if (bu && bu->kind == Kind::kStruct) {
          for (size_t i = 0; i < bu->fields.size(); ++i) {
            if (bu->fields[i].name == name) {
              ++found;
              sel.kind = Selection::K::kField;
              sel.path = e.path;
              sel.index = static_cast<int>(i);
              sel.type = bu->fields[i].type;
              sel.indirect = true;
            }
          }
        }
        continue;
      }
      if (ty->kind == Kind::kNamed) {
        if (seen.count(ty)) continue;
        seen.insert(ty);
        for (size_t i = 0; i < ty->methods.size(); ++i) {
          if (ty->methods[i].name == name) {
            ++found;
            sel.kind = Selection::K::kMethod;
            sel.path = e.path;
            sel.index = static_cast<int>(i);
            sel.type = ty->methods[i].sig;
            sel.method = ty->methods[i].func;
            sel.indirect = ind;
            sel.pointer_recv = ty->methods[i].pointer_recv;
          }
        }
        // After a named type's own methods, its underlying type is searched at the same depth, so
        // its methods and its struct's fields compete at one level.
        ty = ty->underlying;
        if (!ty) continue;
      }
      if (ty->kind == Kind::kStruct) {
        for (size_t i = 0; i < ty->fields.size(); ++i) {
          const Field& f = ty->fields[i];
          std::vector<int> path = e.path;
          if (f.name == name) {
            ++found;
            sel.kind = Selection::K::kField;
            sel.path = e.path;
            sel.index = static_cast<int>(i);
            sel.type = f.type;
            sel.indirect = ind;
          }
          if (f.embedded) {
            path.push_back(static_cast<int>(i));
            next.push_back({f.type, path, ind});
          }
        }
      } else if (ty->kind == Kind::kInterface) {
        for (size_t i = 0; i < ty->methods.size(); ++i) {
          if (ty->methods[i].name == name) {
            ++found;
            sel.kind = Selection::K::kMethod;
            sel.path = e.path;
            sel.index = static_cast<int>(i);
            sel.type = ty->methods[i].sig;
            sel.method = nullptr;
            sel.indirect = ind;
          }
        }
      }
    }
    // sel holds only the last match, so it is used only when exactly one matched; a struct
    // embedding A and B that both declare X yields kAmbiguous.
    if (found == 1) return sel;
    if (found > 1) {
      result.kind = Selection::K::kAmbiguous;
      return result;
    }
    current = std::move(next);
  }
  return result;
}

// For an interface t, each method of iface must appear in t with an identical signature. Otherwise
// each method is looked up on t. A pointer-receiver method reached without indirection on a
// non-pointer t sets wrong_ptr, so T with func (*T) M() fails while *T passes.
bool Implements(Type* t, Type* iface, std::string* missing, bool* wrong_ptr) {
  Type* iu = Under(iface);
  *wrong_ptr = false;
  if (!iu || iu->kind != Kind::kInterface) return false;
  Type* tu = Under(t);
  if (tu && tu->kind == Kind::kInterface) {
    for (const Method& m : iu->methods) {
      bool ok = false;
      for (const Method& n : tu->methods) {
        if (n.name == m.name) {
          ok = Identical(n.sig, m.sig);
          if (!ok) {
            *missing = m.name;
            return false;
          }
        }
      }
      if (!ok) {
        *missing = m.name;
        return false;
      }
    }
    return true;
  }
  for (const Method& m : iu->methods) {
    Selection sel = LookupFieldOrMethod(t, false, m.name, "");
    if (sel.kind != Selection::K::kMethod || !Identical(sel.type, m.sig)) {
      *missing = m.name;
      return false;
    }
    if (sel.pointer_recv && !sel.indirect && t->kind != Kind::kPointer) {
      *missing = m.name;
      *wrong_ptr = true;
      return false;
    }
  }
  return true;
}

}  // namespace drovo::interp
