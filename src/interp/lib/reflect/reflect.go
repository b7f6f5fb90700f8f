// The Go half of reflect. Types are `rtype` handles on the interpreter's own type descriptors;
// a `Value` holds its type, a pointer to the slot that stores the value and flags.
package reflect

import (
	"errors"
	"strconv"
	"unsafe"
)

type Kind uint

const (
	Invalid Kind = iota
	Bool
	Int
	Int8
	Int16
	Int32
	Int64
	Uint
	Uint8
	Uint16
	Uint32
	Uint64
	Uintptr
	Float32
	Float64
	Complex64
	Complex128
	Array
	Chan
	Func
	Interface
	Map
	Pointer
	Slice
	String
	Struct
	UnsafePointer
)

const Ptr = Pointer

var kindNames = []string{"invalid", "bool", "int", "int8", "int16", "int32", "int64", "uint",
	"uint8", "uint16", "uint32", "uint64", "uintptr", "float32", "float64", "complex64",
	"complex128", "array", "chan", "func", "interface", "map", "ptr", "slice", "string",
	"struct", "unsafe.Pointer"}

func (k Kind) String() string {
	if int(k) < len(kindNames) {
		return kindNames[k]
	}
	return "kind" + strconv.Itoa(int(k))
}

type ChanDir int

const (
	RecvDir ChanDir = 1 << iota
	SendDir
	BothDir = RecvDir | SendDir
)

type Type interface {
	Align() int
	FieldAlign() int
	Method(int) Method
	MethodByName(string) (Method, bool)
	NumMethod() int
	Name() string
	PkgPath() string
	Size() uintptr
	String() string
	Kind() Kind
	Implements(u Type) bool
	AssignableTo(u Type) bool
	ConvertibleTo(u Type) bool
	Comparable() bool
	Bits() int
	ChanDir() ChanDir
	IsVariadic() bool
	Elem() Type
	Field(i int) StructField
	FieldByIndex(index []int) StructField
	FieldByName(name string) (StructField, bool)
	In(i int) Type
	Key() Type
	Len() int
	NumField() int
	NumIn() int
	NumOut() int
	Out(i int) Type
	common() uintptr
}

type StructTag string

func (tag StructTag) Get(key string) string {
	v, _ := tag.Lookup(key)
	return v
}

func (tag StructTag) Lookup(key string) (value string, ok bool) {
	for tag != "" {
		i := 0
		for i < len(tag) && tag[i] == ' ' {
			i++
		}
		tag = tag[i:]
		if tag == "" {
			break
		}
		i = 0
		for i < len(tag) && tag[i] > ' ' && tag[i] != ':' && tag[i] != '"' && tag[i] != 0x7f {
			i++
		}
		if i == 0 || i+1 >= len(tag) || tag[i] != ':' || tag[i+1] != '"' {
			break
		}
		name := string(tag[:i])
		tag = tag[i+1:]
		i = 1
		for i < len(tag) && tag[i] != '"' {
			if tag[i] == '\\' {
				i++
			}
			i++
		}
		if i >= len(tag) {
			break
		}
		qvalue := string(tag[:i+1])
		tag = tag[i+1:]
		if key == name {
			value, err := strconv.Unquote(qvalue)
			if err != nil {
				break
			}
			return value, true
		}
	}
	return "", false
}

type StructField struct {
	Name      string
	PkgPath   string
	Type      Type
	Tag       StructTag
	Offset    uintptr
	Index     []int
	Anonymous bool
}

func (f StructField) IsExported() bool { return f.PkgPath == "" }

type Method struct {
	Name    string
	PkgPath string
	Type    Type
	Func    Value
	Index   int
}

func (m Method) IsExported() bool { return m.PkgPath == "" }

// rtype is a handle on one of the interpreter's type descriptors (which live as long as the
// program); equal handles denote identical types.
type rtype struct{ t uintptr }

func (t rtype) common() uintptr { return t.t }
func (t rtype) Align() int
func (t rtype) FieldAlign() int { return t.Align() }
func (t rtype) NumMethod() int
func (t rtype) Name() string
func (t rtype) PkgPath() string
func (t rtype) Size() uintptr
func (t rtype) String() string
func (t rtype) Kind() Kind
func (t rtype) Comparable() bool
func (t rtype) Bits() int
func (t rtype) ChanDir() ChanDir
func (t rtype) IsVariadic() bool
func (t rtype) Elem() Type
func (t rtype) Key() Type
func (t rtype) Len() int
func (t rtype) NumField() int
func (t rtype) NumIn() int
func (t rtype) NumOut() int
func (t rtype) In(i int) Type
func (t rtype) Out(i int) Type
func (t rtype) implements(u uintptr) bool
func (t rtype) assignableTo(u uintptr) bool
func (t rtype) convertibleTo(u uintptr) bool
func (t rtype) field(i int) (name, pkgPath string, typ Type, tag string, offset uintptr, embedded bool)
func (t rtype) fieldByName(name string) (index []int, ok bool)
func (t rtype) method(i int) (name string, typ Type, fn Value, ok bool)
func (t rtype) methodIndex(name string) int

func (t rtype) Implements(u Type) bool {
	if u == nil {
		panic("reflect: nil type passed to Type.Implements")
	}
	if u.Kind() != Interface {
		panic("reflect: non-interface type passed to Type.Implements")
	}
	return t.implements(u.common())
}

func (t rtype) AssignableTo(u Type) bool {
	if u == nil {
		panic("reflect: nil type passed to Type.AssignableTo")
	}
	return t.assignableTo(u.common())
}

func (t rtype) ConvertibleTo(u Type) bool {
	if u == nil {
		panic("reflect: nil type passed to Type.ConvertibleTo")
	}
	return t.convertibleTo(u.common())
}

// FieldByIndex is the field reached through the embedded fields index names, in turn.
func (t rtype) FieldByIndex(index []int) StructField {
	var f StructField
	var cur Type = t
	for i, x := range index {
		if i > 0 && cur.Kind() == Pointer {
			cur = cur.Elem()
		}
		f = cur.Field(x)
		cur = f.Type
	}
	return f
}

func (t rtype) Field(i int) StructField {
	name, pkgPath, typ, tag, offset, embedded := t.field(i)
	return StructField{Name: name, PkgPath: pkgPath, Type: typ, Tag: StructTag(tag), Offset: offset,
		Index: []int{i}, Anonymous: embedded}
}

func (t rtype) FieldByName(name string) (StructField, bool) {
	index, ok := t.fieldByName(name)
	if !ok {
		return StructField{}, false
	}
	var cur Type = t
	var f StructField
	for _, i := range index {
		if cur.Kind() == Pointer {
			cur = cur.Elem()
		}
		f = cur.Field(i)
		cur = f.Type
	}
	f.Index = index
	return f, true
}

func (t rtype) Method(i int) Method {
	name, typ, fn, ok := t.method(i)
	if !ok {
		panic("reflect: Method index out of range")
	}
	return Method{Name: name, Type: typ, Func: fn, Index: i}
}

func (t rtype) MethodByName(name string) (Method, bool) {
	i := t.methodIndex(name)
	if i < 0 {
		return Method{}, false
	}
	return t.Method(i), true
}

func TypeOf(i any) Type
func PtrTo(t Type) Type     { return PointerTo(t) }
func PointerTo(t Type) Type { return pointerTo(t.common()) }
func SliceOf(t Type) Type   { return sliceOf(t.common()) }
func MapOf(key, elem Type) Type {
	if !key.Comparable() {
		panic("reflect.MapOf: invalid key type " + key.String())
	}
	return mapOf(key.common(), elem.common())
}
func ArrayOf(length int, elem Type) Type {
	if length < 0 {
		panic("reflect: negative length passed to ArrayOf")
	}
	return arrayOf(length, elem.common())
}
func ChanOf(dir ChanDir, t Type) Type { return chanOf(int(dir), t.common()) }
func FuncOf(in, out []Type, variadic bool) Type {
	var ins, outs []uintptr
	for _, t := range in {
		ins = append(ins, t.common())
	}
	for _, t := range out {
		outs = append(outs, t.common())
	}
	return funcOf(ins, outs, variadic)
}
func StructOf(fields []StructField) Type {
	var names, tags []string
	var types []uintptr
	var embedded []bool
	for _, f := range fields {
		if f.Name == "" {
			panic("reflect.StructOf: field " + strconv.Itoa(len(names)) + " has no name")
		}
		if f.Type == nil {
			panic("reflect.StructOf: field " + f.Name + " has no type")
		}
		names = append(names, f.Name)
		tags = append(tags, string(f.Tag))
		types = append(types, f.Type.common())
		embedded = append(embedded, f.Anonymous)
	}
	return structOf(names, types, tags, embedded)
}

func pointerTo(t uintptr) Type
func sliceOf(t uintptr) Type
func mapOf(k, e uintptr) Type
func arrayOf(n int, e uintptr) Type
func chanOf(dir int, e uintptr) Type
func funcOf(in, out []uintptr, variadic bool) Type
func structOf(names []string, types []uintptr, tags []string, embedded []bool) Type

type flag uintptr

const (
	flagAddr flag = 1 << iota
	flagRO
)

// Value: t is the type handle (0 for the zero Value), p points to the slot holding the value.
type Value struct {
	t uintptr
	p unsafe.Pointer
	f flag
}

type ValueError struct {
	Method string
	Kind   Kind
}

func (e *ValueError) Error() string {
	if e.Kind == 0 {
		return "reflect: call of " + e.Method + " on zero Value"
	}
	return "reflect: call of " + e.Method + " on " + e.Kind.String() + " Value"
}

func ValueOf(i any) Value
func New(typ Type) Value {
	if typ == nil {
		panic("reflect: New(nil)")
	}
	return newValue(typ.common())
}
func Zero(typ Type) Value {
	if typ == nil {
		panic("reflect: Zero(nil)")
	}
	return zeroValue(typ.common())
}
func newValue(t uintptr) Value
func zeroValue(t uintptr) Value
func Indirect(v Value) Value {
	if v.Kind() != Pointer {
		return v
	}
	return v.Elem()
}
func MakeSlice(typ Type, len, cap int) Value {
	if typ.Kind() != Slice {
		panic("reflect.MakeSlice of non-slice type")
	}
	if len < 0 || cap < 0 || len > cap {
		panic("reflect.MakeSlice: invalid length or capacity")
	}
	return makeSlice(typ.common(), len, cap)
}
func MakeMap(typ Type) Value { return MakeMapWithSize(typ, 0) }
func MakeMapWithSize(typ Type, n int) Value {
	if typ.Kind() != Map {
		panic("reflect.MakeMapWithSize of non-map type")
	}
	return makeMap(typ.common())
}
func MakeChan(typ Type, buffer int) Value {
	if typ.Kind() != Chan {
		panic("reflect.MakeChan of non-chan type")
	}
	return makeChan(typ.common(), buffer)
}
func MakeFunc(typ Type, fn func(args []Value) (results []Value)) Value {
	if typ.Kind() != Func {
		panic("reflect: call of MakeFunc with non-Func type")
	}
	return makeFunc(typ.common(), fn)
}
func makeSlice(t uintptr, len, cap int) Value
func makeMap(t uintptr) Value
func makeChan(t uintptr, n int) Value
func makeFunc(t uintptr, fn func(args []Value) (results []Value)) Value

func Append(s Value, x ...Value) Value {
	for _, v := range x {
		s = s.append1(v)
	}
	return s
}
func AppendSlice(s, t Value) Value {
	for i := 0; i < t.Len(); i++ {
		s = s.append1(t.Index(i))
	}
	return s
}
func Copy(dst, src Value) int {
	n := dst.Len()
	if src.Len() < n {
		n = src.Len()
	}
	for i := 0; i < n; i++ {
		dst.Index(i).Set(src.Index(i))
	}
	return n
}

func DeepEqual(x, y any) bool

func (v Value) IsValid() bool { return v.t != 0 }
func (v Value) Kind() Kind
func (v Value) Type() Type
func (v Value) CanAddr() bool { return v.f&flagAddr != 0 }
func (v Value) CanSet() bool  { return v.f&(flagAddr|flagRO) == flagAddr }
func (v Value) CanInterface() bool {
	if v.t == 0 {
		panic(&ValueError{"reflect.Value.CanInterface", Invalid})
	}
	return v.f&flagRO == 0
}
func (v Value) Interface() any
func (v Value) Elem() Value
func (v Value) Field(i int) Value
func (v Value) NumField() int { return v.Type().NumField() }
func (v Value) FieldByName(name string) Value {
	if f, ok := v.Type().FieldByName(name); ok {
		return v.FieldByIndex(f.Index)
	}
	return Value{}
}
func (v Value) FieldByIndex(index []int) Value {
	for i, x := range index {
		if i > 0 && v.Kind() == Pointer {
			v = v.Elem()
		}
		v = v.Field(x)
	}
	return v
}

// FieldByIndexErr is FieldByIndex with an error instead of a panic for a nil embedded pointer.
func (v Value) FieldByIndexErr(index []int) (Value, error) {
	for i, x := range index {
		if i > 0 && v.Kind() == Pointer {
			if v.IsNil() {
				return Value{}, errors.New("reflect: indirection through nil pointer to embedded struct field " + v.Type().Elem().Name())
			}
			v = v.Elem()
		}
		v = v.Field(x)
	}
	return v, nil
}
func (v Value) Index(i int) Value
func (v Value) Len() int
func (v Value) Cap() int
func (v Value) IsNil() bool
func (v Value) IsZero() bool
func (v Value) Bool() bool
func (v Value) Int() int64
func (v Value) Uint() uint64
func (v Value) Float() float64
func (v Value) Complex() complex128
func (v Value) String() string
func (v Value) Bytes() []byte
func (v Value) Pointer() uintptr
func (v Value) UnsafePointer() unsafe.Pointer
func (v Value) UnsafeAddr() uintptr
func (v Value) Addr() Value
func (v Value) Set(x Value)
func (v Value) SetBool(x bool)
func (v Value) SetInt(x int64)
func (v Value) SetUint(x uint64)
func (v Value) SetFloat(x float64)
func (v Value) SetComplex(x complex128)
func (v Value) SetString(x string)
func (v Value) SetBytes(x []byte)
func (v Value) SetLen(n int)
func (v Value) SetMapIndex(key, elem Value)
func (v Value) MapIndex(key Value) Value
func (v Value) MapKeys() []Value
func (v Value) NumMethod() int
func (v Value) Method(i int) Value
func (v Value) methodIndex(name string) int
func (v Value) MethodByName(name string) Value {
	if i := v.methodIndex(name); i >= 0 {
		return v.Method(i)
	}
	return Value{}
}
func (v Value) Call(in []Value) []Value
func (v Value) CallSlice(in []Value) []Value
func (v Value) Convert(t Type) Value { return v.convert(t.common()) }
func (v Value) convert(t uintptr) Value
func (v Value) CanConvert(t Type) bool {
	if v.t == 0 {
		return false
	}
	return v.Type().ConvertibleTo(t)
}
func (v Value) Slice(i, j int) Value
func (v Value) Slice3(i, j, k int) Value
func (v Value) append1(x Value) Value
func (v Value) Send(x Value)
func (v Value) Recv() (Value, bool)
func (v Value) Close()
func (v Value) OverflowInt(x int64) bool {
	bits := v.Type().Bits()
	trunc := (x << (64 - bits)) >> (64 - bits)
	return x != trunc
}
func (v Value) OverflowUint(x uint64) bool {
	bits := v.Type().Bits()
	trunc := (x << (64 - bits)) >> (64 - bits)
	return x != trunc
}
func (v Value) OverflowFloat(x float64) bool {
	if v.Kind() == Float32 {
		if x < 0 {
			x = -x
		}
		return x > 3.40282346638528859811704183484516925440e+38 && x <= 1.7976931348623157e308
	}
	return false
}

type MapIter struct {
	m    Value
	keys []Value
	i    int
}

func (v Value) MapRange() *MapIter { return &MapIter{m: v, keys: v.MapKeys(), i: -1} }
func (it *MapIter) Next() bool {
	it.i++
	return it.i < len(it.keys)
}
func (it *MapIter) Key() Value   { return it.keys[it.i] }
func (it *MapIter) Value() Value { return it.m.MapIndex(it.keys[it.i]) }

type SliceHeader struct {
	Data uintptr
	Len  int
	Cap  int
}

type StringHeader struct {
	Data uintptr
	Len  int
}
