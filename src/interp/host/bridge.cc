#include "host/bridge.h"

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "check/checker.h"

namespace drovo::interp {

// --- locking ---

StorageLock::StorageLock(Runtime* rt) : took_(!InterpLock::HeldByMe()) {
  if (!took_) return;
  TheLock().Lock();
  saved_ = CurrentRuntime();
  SetRuntime(rt);
}

StorageLock::~StorageLock() {
  if (!took_) return;
  SetRuntime(saved_);
  TheLock().Unlock();
}

std::shared_ptr<void> OwnedStorage(Runtime* rt, Value v) {
  StorageLock lock(rt);
  return std::shared_ptr<Value>(new Value(std::move(v)), [rt](Value* p) {
    StorageLock lock(rt);
    delete p;
  });
}

namespace {

Value* V(void* p) { return static_cast<Value*>(p); }
const Value* V(const void* p) { return static_cast<const Value*>(p); }

// Kinds only the type checker's own nodes have; values never do.
bool CheckerOnly(Kind k) {
  return (k >= Kind::kUntypedBool && k <= Kind::kUntypedNil) || k == Kind::kTuple ||
         k == Kind::kNamed || k == Kind::kTypeParam;
}

// Keeps an integer in the normalised form the interpreter expects of its width.
int64_t NormaliseInt(Kind k, int64_t v) {
  switch (k) {
    case Kind::kInt8:
      return static_cast<int8_t>(v);
    case Kind::kInt16:
      return static_cast<int16_t>(v);
    case Kind::kInt32:
      return static_cast<int32_t>(v);
    default:
      return v;
  }
}
uint64_t NormaliseUint(Kind k, uint64_t v) {
  switch (k) {
    case Kind::kUint8:
      return static_cast<uint8_t>(v);
    case Kind::kUint16:
      return static_cast<uint16_t>(v);
    case Kind::kUint32:
      return static_cast<uint32_t>(v);
    default:
      return v;
  }
}

class BridgeType final : public rt::Type {
 public:
  BridgeType(Runtime* rt, interp::Type* t, Init init)
      : rt::Type(std::move(init)), rt_(rt), t_(t), u_(Under(t)) {}

  // What rt needs up front; an opaque type is described as unsupported.
  static std::unique_ptr<BridgeType> Make(Runtime* rt, interp::Type* t, bool opaque) {
    interp::Type* u = Under(t);
    if (opaque || CheckerOnly(u->kind)) {
      Init init;
      init.kind = Kind::kFunc;  // what no codec or walk reads: refused with an error
      init.type_string = TypeString(t);
      return std::make_unique<BridgeType>(rt, t, std::move(init));
    }
    Init init;
    init.kind = u->kind;
    if (t->kind == Kind::kNamed) {
      init.name = t->name;
      init.pkg_path = t->pkg;
    }
    if (u->kind == Kind::kFunc || u->kind == Kind::kChan) init.type_string = TypeString(t);
    switch (u->kind) {
      case Kind::kArray:
        init.array_len = static_cast<size_t>(u->len);
        init.elem = RtTypeOf(rt, u->elem);
        break;
      case Kind::kSlice:
      case Kind::kPointer:
        init.elem = RtTypeOf(rt, u->elem);
        break;
      case Kind::kMap:
        init.key = RtTypeOf(rt, u->key);
        init.elem = RtTypeOf(rt, u->elem);
        break;
      default:
        break;
    }
    return std::make_unique<BridgeType>(rt, t, std::move(init));
  }

  Runtime* runtime() const { return rt_; }
  interp::Type* interp_type() const { return t_; }

  std::shared_ptr<void> New() const override {
    StorageLock lock(rt_);
    return OwnedStorage(rt_, interp::Zero(t_));
  }
  void Zero(void* p) const override {
    StorageLock lock(rt_);
    *V(p) = interp::Zero(t_);
  }
  void Assign(void* dst, const void* src) const override {
    StorageLock lock(rt_);
    *V(dst) = NeedsCopy(t_) ? interp::CopyValue(t_, *V(src)) : *V(src);
  }

  bool GetBool(const void* p) const override {
    StorageLock lock(rt_);
    return V(p)->a.i != 0;
  }
  void SetBool(void* p, bool v) const override {
    StorageLock lock(rt_);
    V(p)->a.i = v ? 1 : 0;
  }
  int64_t GetInt(const void* p) const override {
    StorageLock lock(rt_);
    return V(p)->a.i;
  }
  void SetInt(void* p, int64_t v) const override {
    StorageLock lock(rt_);
    V(p)->a.i = NormaliseInt(u_->kind, v);
  }
  uint64_t GetUint(const void* p) const override {
    StorageLock lock(rt_);
    return V(p)->a.u;
  }
  void SetUint(void* p, uint64_t v) const override {
    StorageLock lock(rt_);
    V(p)->a.u = NormaliseUint(u_->kind, v);
  }
  double GetFloat(const void* p) const override {
    StorageLock lock(rt_);
    return V(p)->a.f;
  }
  void SetFloat(void* p, double v) const override {
    StorageLock lock(rt_);
    V(p)->a.f = u_->kind == Kind::kFloat32 ? static_cast<double>(static_cast<float>(v)) : v;
  }
  std::string_view GetString(const void* p) const override {
    StorageLock lock(rt_);
    return StrView(*V(p));  // strings are immutable: the text lives as long as the value
  }
  void SetString(void* p, std::string_view v) const override {
    StorageLock lock(rt_);
    *V(p) = MakeString(std::string(v));
  }

  void* FieldPtr(void* p, size_t i) const override {
    StorageLock lock(rt_);
    return &Arr(*V(p))->v[i];
  }

  size_t Len(const void* p) const override {
    StorageLock lock(rt_);
    const Value& v = *V(p);
    switch (u_->kind) {
      case Kind::kArray:
        return static_cast<size_t>(u_->len);
      case Kind::kSlice:
        return static_cast<size_t>(SliceLen(v));
      case Kind::kMap:
        return v.o ? static_cast<MapObj*>(v.o)->live : 0;
      default:
        Unsupported("Len");
    }
  }
  void* Index(void* p, size_t i) const override {
    StorageLock lock(rt_);
    if (u_->kind == Kind::kArray) return &Arr(*V(p))->v[i];
    return SliceData(*V(p)) + i;
  }
  void Resize(void* p, size_t n) const override {
    StorageLock lock(rt_);
    Value& v = *V(p);
    auto len = static_cast<size_t>(SliceLen(v));
    auto cap = static_cast<size_t>(SliceCap(v));
    interp::Type* elem = u_->elem;
    if (n == len) return;
    if (n <= cap) {
      Value* data = SliceData(v);
      for (size_t i = len; i < n; ++i) data[i] = interp::Zero(elem);
      v.b.i = static_cast<int64_t>(n) | (static_cast<int64_t>(cap) << 32);
      return;
    }
    // A fresh backing array, as append makes: other slices of the old one keep seeing it.
    size_t new_cap = std::max(n, 2 * cap);
    ArrObj* arr = NewArr(new_cap);
    Value fresh = MakeSliceValue(arr, 0, static_cast<int64_t>(n), static_cast<int64_t>(new_cap));
    bool deep = NeedsCopy(elem);
    Value* old = SliceData(v);
    for (size_t i = 0; i < len; ++i) arr->v[i] = deep ? interp::CopyValue(elem, old[i]) : old[i];
    if (deep) {
      for (size_t i = len; i < new_cap; ++i) arr->v[i] = interp::Zero(elem);
    }
    v = std::move(fresh);
  }

  void* MapFind(void* p, const void* key) const override {
    StorageLock lock(rt_);
    auto* m = static_cast<MapObj*>(V(p)->o);
    if (!m) return nullptr;
    try {
      return m->Find(*V(key));
    } catch (GoPanic&) {  // an unhashable dynamic key is in no map
      return nullptr;
    }
  }
  void MapSet(void* p, const void* key, void* value) const override {
    StorageLock lock(rt_);
    Value& v = *V(p);
    if (!v.o) v = Value::Ref(new MapObj(t_));  // owned by the Value's reference count
    auto* m = static_cast<MapObj*>(v.o);
    try {
      Value* slot = m->Insert(*V(key));
      *slot = NeedsCopy(u_->elem) ? interp::CopyValue(u_->elem, *V(value)) : *V(value);
    } catch (GoPanic&) {
      // An unhashable dynamic key cannot be stored; Go would panic, the codecs never make one.
    }
  }
  void MapRange(void* p, const std::function<bool(const void*, void*)>& fn) const override {
    StorageLock lock(rt_);
    auto* m = static_cast<MapObj*>(V(p)->o);
    if (!m) return;
    ++m->iterating;
    struct Done {
      MapObj* m;
      ~Done() { --m->iterating; }
    } done{m};
    for (size_t i = 0; i < m->entries.size(); ++i) {
      MapObj::Entry& e = m->entries[i];
      if (e.live && !fn(&e.key, &e.val)) break;
    }
  }

  void* Target(void* p) const override {
    StorageLock lock(rt_);
    const Value& v = *V(p);
    return v.o ? Deref(v) : nullptr;
  }
  void* Alloc(void* p) const override {
    StorageLock lock(rt_);
    ArrObj* cell = NewArr(1);
    Value ptr = MakePointer(cell, 0);
    cell->v[0] = interp::Zero(u_->elem);
    *V(p) = std::move(ptr);
    return &cell->v[0];
  }

  rt::Value Unwrap(void* p) const override;
  void Store(void* p, const rt::Any& v) const override;

  bool IsNil(const void* p) const override {
    StorageLock lock(rt_);
    const Value& v = *V(p);
    switch (u_->kind) {
      case Kind::kInterface:
        return v.a.t == nullptr;
      case Kind::kSlice:
      case Kind::kMap:
      case Kind::kPointer:
      case Kind::kFunc:
      case Kind::kChan:
      case Kind::kUnsafePointer:
        return v.o == nullptr;
      default:
        return false;
    }
  }

 protected:
  std::vector<rt::Field> DescribeFields() const override {
    std::vector<rt::Field> out;
    if (u_->kind != Kind::kStruct) return out;
    for (const Field& f : u_->fields) {
      rt::Field rf;
      rf.name = f.name;
      rf.exported = f.exported;
      rf.embedded = f.embedded;
      rf.tag = rt::Tag(f.tag);
      rf.type = RtTypeOf(rt_, f.type);
      out.push_back(std::move(rf));
    }
    return out;
  }

 private:
  Runtime* rt_;
  interp::Type* t_;
  interp::Type* u_;
};

// Per run time and type: instances share the library's types, but a descriptor runs Go code
// (codec hooks, storage) in the instance it was made for.
using CacheKey = std::pair<Runtime*, Type*>;
struct Cache {
  std::recursive_mutex mu;
  std::map<CacheKey, std::unique_ptr<BridgeType>> types;
  std::set<CacheKey> building;  // element types being described (a named type made of itself)
};
Cache& TheCache() {
  static auto* cache = new Cache;  // descriptors live as long as the types: the whole process
  return *cache;
}

const BridgeType* AsBridge(const rt::Type* t) { return dynamic_cast<const BridgeType*>(t); }

rt::Value BridgeType::Unwrap(void* p) const {
  StorageLock lock(rt_);
  Value& v = *V(p);
  interp::Type* dyn = DynType(v);
  if (!dyn) return {};
  // Boxes are immutable and shared by copies of the interface: writes go to a box of our own.
  if (v.o->rc > 1 || (NeedsCopy(dyn) && Unbox(v).o && Unbox(v).o->rc > 1))
    v = MakeInterface(dyn, interp::CopyValue(dyn, Unbox(v)));
  return rt::Value(RtTypeOf(rt_, dyn), &static_cast<BoxObj*>(v.o)->v);
}

void BridgeType::Store(void* p, const rt::Any& any) const {
  StorageLock lock(rt_);
  Value& v = *V(p);
  if (any.IsNil()) {
    v = Value();
    return;
  }
  interp::Type* dyn = nullptr;
  Value held;
  const BridgeType* bt = AsBridge(any.type());
  if (bt && bt->rt_ == rt_) {
    dyn = bt->t_;
    held = *V(any.value().ptr());
    if (IsInterface(dyn)) {  // an Any holding an interface value holds what that holds
      dyn = DynType(held);
      if (!dyn) {
        v = Value();
        return;
      }
      held = Unbox(held);
    }
    if (NeedsCopy(dyn)) held = interp::CopyValue(dyn, held);
  } else {
    // A value described elsewhere (native C++ data, another instance): a Go value of its shape.
    dyn = GoTypeFor(rt_, any.type());
    if (!dyn) return;  // funcs cannot cross; the interface keeps its value
    held = interp::Zero(dyn);
    if (rt::CopyValue(rt::Value(RtTypeOf(rt_, dyn), &held), any.value())) return;
  }
  std::string missing;
  bool wrong_ptr = false;
  if (!u_->methods.empty() && !Implements(dyn, t_, &missing, &wrong_ptr)) return;
  v = MakeInterface(dyn, std::move(held));
}

}  // namespace

const rt::Type* RtTypeOf(Runtime* rt, Type* t) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mu);
  const CacheKey key(rt, t);
  auto it = c.types.find(key);
  if (it != c.types.end()) return it->second.get();
  if (c.building.count(key)) {
    // A type whose element is itself (type L []L): described as unsupported rather than
    // recursing for ever.
    static auto* opaque = new std::map<CacheKey, std::unique_ptr<BridgeType>>;
    auto& slot = (*opaque)[key];
    if (!slot) slot = BridgeType::Make(rt, t, true);
    return slot.get();
  }
  c.building.insert(key);
  std::unique_ptr<BridgeType> made = BridgeType::Make(rt, t, false);
  c.building.erase(key);
  it = c.types.find(key);  // describing the elements may have described t through a record
  if (it != c.types.end()) return it->second.get();
  const rt::Type* raw = made.get();
  c.types.emplace(key, std::move(made));
  AddCodecHooks(rt, t, raw);
  return raw;
}

Type* InterpTypeOf(const rt::Type* type, Runtime** rt) {
  const BridgeType* bt = AsBridge(type);
  if (!bt) return nullptr;
  if (rt) *rt = bt->runtime();
  return bt->interp_type();
}

namespace {
Type* GoTypeAt(Runtime* rt, const rt::Type* type, int depth);
}

Type* GoTypeFor(Runtime* rt, const rt::Type* type) { return GoTypeAt(rt, type, 0); }

namespace {

// Native records that refer to themselves have no unnamed Go shape: a depth bound ends them.
Type* GoTypeAt(Runtime* rt, const rt::Type* type, int depth) {
  if (depth > 100) return nullptr;
  Runtime* owner = nullptr;
  if (Type* t = InterpTypeOf(type, &owner); t && owner == rt) return t;
  TypeTable& tt = rt->types;
  rt::Kind kind = type->kind();
  if (kind >= Kind::kBool && kind <= Kind::kUnsafePointer) return tt.Basic(kind);
  switch (kind) {
    case Kind::kInterface:
      return tt.empty_interface;
    case Kind::kSlice:
    case Kind::kArray:
    case Kind::kPointer: {
      Type* elem = GoTypeAt(rt, type->elem(), depth + 1);
      if (!elem) return nullptr;
      if (type->kind() == Kind::kSlice) return tt.Slice(elem);
      if (type->kind() == Kind::kPointer) return tt.Pointer(elem);
      return tt.Array(elem, static_cast<int64_t>(type->array_len()));
    }
    case Kind::kMap: {
      Type* key = GoTypeAt(rt, type->key(), depth + 1);
      Type* elem = GoTypeAt(rt, type->elem(), depth + 1);
      return key && elem ? tt.Map(key, elem) : nullptr;
    }
    case Kind::kStruct: {
      std::vector<Field> fields;
      for (const rt::Field& f : type->fields()) {
        Field gf;
        gf.name = f.name;
        gf.type = GoTypeAt(rt, f.type, depth + 1);
        if (!gf.type) return nullptr;
        gf.embedded = f.embedded;
        gf.exported = f.exported;
        gf.tag = f.tag.raw();
        if (!f.exported) gf.pkg = type->pkg_path();
        fields.push_back(std::move(gf));
      }
      return tt.Struct(std::move(fields));
    }
    default:  // funcs and channels cannot cross; no descriptor has the checker's kinds
      return nullptr;
  }
}

}  // namespace

}  // namespace drovo::interp
