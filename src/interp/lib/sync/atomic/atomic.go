package atomic

import "unsafe"

func AddInt32(addr *int32, delta int32) (new int32)         { *addr += delta; return *addr }
func AddInt64(addr *int64, delta int64) (new int64)         { *addr += delta; return *addr }
func AddUint32(addr *uint32, delta uint32) (new uint32)     { *addr += delta; return *addr }
func AddUint64(addr *uint64, delta uint64) (new uint64)     { *addr += delta; return *addr }
func AddUintptr(addr *uintptr, delta uintptr) (new uintptr) { *addr += delta; return *addr }
func LoadInt32(addr *int32) int32                           { return *addr }
func LoadInt64(addr *int64) int64                           { return *addr }
func LoadUint32(addr *uint32) uint32                        { return *addr }
func LoadUint64(addr *uint64) uint64                        { return *addr }
func LoadUintptr(addr *uintptr) uintptr                     { return *addr }
func StoreInt32(addr *int32, val int32)                     { *addr = val }
func StoreInt64(addr *int64, val int64)                     { *addr = val }
func StoreUint32(addr *uint32, val uint32)                  { *addr = val }
func StoreUint64(addr *uint64, val uint64)                  { *addr = val }
func StoreUintptr(addr *uintptr, val uintptr)               { *addr = val }
func SwapInt32(addr *int32, new int32) (old int32)          { old = *addr; *addr = new; return }
func SwapInt64(addr *int64, new int64) (old int64)          { old = *addr; *addr = new; return }
func SwapUint32(addr *uint32, new uint32) (old uint32)      { old = *addr; *addr = new; return }
func SwapUint64(addr *uint64, new uint64) (old uint64)      { old = *addr; *addr = new; return }
func CompareAndSwapInt32(addr *int32, old, new int32) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}
func CompareAndSwapInt64(addr *int64, old, new int64) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}
func CompareAndSwapUint32(addr *uint32, old, new uint32) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}
func CompareAndSwapUint64(addr *uint64, old, new uint64) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}

type Value struct {
	v any
}

func (v *Value) Load() (val any) { return v.v }
func (v *Value) Store(val any) {
	if val == nil {
		panic("sync/atomic: store of nil value into Value")
	}
	v.v = val
}

func (v *Value) Swap(new any) (old any) {
	if new == nil {
		panic("sync/atomic: swap of nil value into Value")
	}
	old, v.v = v.v, new
	return old
}

func (v *Value) CompareAndSwap(old, new any) (swapped bool) {
	if new == nil {
		panic("sync/atomic: compare and swap of nil value into Value")
	}
	if v.v != old {
		return false
	}
	v.v = new
	return true
}

func SwapUintptr(addr *uintptr, new uintptr) (old uintptr) { old = *addr; *addr = new; return }

func CompareAndSwapUintptr(addr *uintptr, old, new uintptr) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}

func LoadPointer(addr *unsafe.Pointer) unsafe.Pointer       { return *addr }
func StorePointer(addr *unsafe.Pointer, val unsafe.Pointer) { *addr = val }
func SwapPointer(addr *unsafe.Pointer, new unsafe.Pointer) (old unsafe.Pointer) {
	old = *addr
	*addr = new
	return
}

func CompareAndSwapPointer(addr *unsafe.Pointer, old, new unsafe.Pointer) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}

// Int32 is an atomically accessed int32 (every access runs under the interpreter lock).
type Int32 struct{ v int32 }

func (x *Int32) Load() int32                 { return x.v }
func (x *Int32) Store(val int32)             { x.v = val }
func (x *Int32) Add(delta int32) (new int32) { x.v += delta; return x.v }
func (x *Int32) Swap(new int32) (old int32)  { old, x.v = x.v, new; return old }
func (x *Int32) CompareAndSwap(old, new int32) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}

// Int64 is an atomically accessed int64 (every access runs under the interpreter lock).
type Int64 struct{ v int64 }

func (x *Int64) Load() int64                 { return x.v }
func (x *Int64) Store(val int64)             { x.v = val }
func (x *Int64) Add(delta int64) (new int64) { x.v += delta; return x.v }
func (x *Int64) Swap(new int64) (old int64)  { old, x.v = x.v, new; return old }
func (x *Int64) CompareAndSwap(old, new int64) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}

// Uint32 is an atomically accessed uint32 (every access runs under the interpreter lock).
type Uint32 struct{ v uint32 }

func (x *Uint32) Load() uint32                  { return x.v }
func (x *Uint32) Store(val uint32)              { x.v = val }
func (x *Uint32) Add(delta uint32) (new uint32) { x.v += delta; return x.v }
func (x *Uint32) Swap(new uint32) (old uint32)  { old, x.v = x.v, new; return old }
func (x *Uint32) CompareAndSwap(old, new uint32) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}

// Uint64 is an atomically accessed uint64 (every access runs under the interpreter lock).
type Uint64 struct{ v uint64 }

func (x *Uint64) Load() uint64                  { return x.v }
func (x *Uint64) Store(val uint64)              { x.v = val }
func (x *Uint64) Add(delta uint64) (new uint64) { x.v += delta; return x.v }
func (x *Uint64) Swap(new uint64) (old uint64)  { old, x.v = x.v, new; return old }
func (x *Uint64) CompareAndSwap(old, new uint64) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}

// Uintptr is an atomically accessed uintptr (every access runs under the interpreter lock).
type Uintptr struct{ v uintptr }

func (x *Uintptr) Load() uintptr                   { return x.v }
func (x *Uintptr) Store(val uintptr)               { x.v = val }
func (x *Uintptr) Add(delta uintptr) (new uintptr) { x.v += delta; return x.v }
func (x *Uintptr) Swap(new uintptr) (old uintptr)  { old, x.v = x.v, new; return old }
func (x *Uintptr) CompareAndSwap(old, new uintptr) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}

// Bool is an atomically accessed bool.
type Bool struct{ v bool }

func (x *Bool) Load() bool               { return x.v }
func (x *Bool) Store(val bool)           { x.v = val }
func (x *Bool) Swap(new bool) (old bool) { old, x.v = x.v, new; return old }
func (x *Bool) CompareAndSwap(old, new bool) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}

// Pointer is an atomically accessed *T.
type Pointer[T any] struct{ v *T }

func (x *Pointer[T]) Load() *T             { return x.v }
func (x *Pointer[T]) Store(val *T)         { x.v = val }
func (x *Pointer[T]) Swap(new *T) (old *T) { old, x.v = x.v, new; return old }
func (x *Pointer[T]) CompareAndSwap(old, new *T) bool {
	if x.v != old {
		return false
	}
	x.v = new
	return true
}
