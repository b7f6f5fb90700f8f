// Language semantics end to end: small programs run through gointerp, one process each.
#include <gtest/gtest.h>

#include <string>

#include "testing/run_program_test_util.h"

namespace drovo::interp {
namespace {

// Left sides' index operands and pointer indirections are evaluated before the right side,
// and the stores then happen left to right.
TEST(LangTest, AssignmentOrder) {
  // Each case checks Go's two-phase assignment, which AssignTarget splits into prepare and store.
  // In the first, `i, x[i] = 1, 100` indexes with the old i of 0, so x[0] becomes 100 while i
  // becomes 1, and `m[k], k = k, 7` stores m[5]=5 before k turns 7. In the third, `p, *p = fp()`
  // writes 42 through the old p, read back as *q, although p turns nil. In the last, the stores
  // run left to right and stop at the nil map, so a is 1 and b stays 0.
  const RunCase cases[] = {
      {"index operands use the old values",
       R"(
func main() {
	x := []int{1, 2, 3}
	i := 0
	i, x[i] = 1, 100
	m := map[int]int{}
	k := 5
	m[k], k = k, 7
	arr := [3]int{}
	j := 2
	arr[j], j = j, 0
	println(i, x[0], x[1], m[5], len(m), k, arr[2], j)
})",
       "1 100 2 5 1 7 2 0\n"},
      {"a call on the right replacing the whole variable",
       R"(
type S struct{ f, g int }
func (s *S) reset() int { *s = S{f: 7}; return 1 }
func main() {
	var t S
	t.g = t.reset()
	a := [2]int{}
	a[1] = func() int { a = [2]int{3, 3}; return 9 }()
	println(t.f, t.g, a[0], a[1])
})",
       "7 1 3 9\n"},
      {"pointer indirections use the old pointer",
       R"(
func fp() (*int, int) { return nil, 42 }
type T struct{ v int; next *T }
func main() {
	p := new(int)
	q := p
	p, *p = fp()
	t := &T{next: &T{}}
	first := t.next
	t, t.v = t.next, 9
	println(p == nil, *q, t == first, t.v)
})",
       "true 42 true 0\n"},
      {"calls on the left run before calls on the right",
       R"(
var trace string
func idx(s string, i int) int { trace += s; return i }
func val(s string, v int) int { trace += s; return v }
func main() {
	a := make([]int, 3)
	m := map[int]int{}
	a[idx("a", 0)], m[idx("b", 1)] = val("c", 10), val("d", 20)
	m[idx("e", 2)] = val("f", 30)
	a[idx("g", 0)] += val("h", 5)
	a[idx("i", 0)]++
	m[idx("j", 1)] -= val("k", 1)
	println(trace, a[0], m[1], m[2])
	m2 := map[int]int{}
	m2[0] = len(m2)
	println(m2[0])
})",
       "abcdefghijk 16 19 30\n0\n"},
      {"range with index expressions on the left",
       R"(
func main() {
	x := []int{10, 20}
	i := 1
	for i, x[i] = range []int{99} {
	}
	y := []int{1, 2, 3}
	r := rune(1)
	for y[r], r = range "\x02" {
	}
	m := map[string]int{}
	key := "a"
	for key, m[key] = range map[string]int{"b": 5} {
	}
	println(i, x[0], x[1], r, y[0], y[1], y[2], key, m["a"], len(m))
})",
       "0 10 99 2 1 0 3 b 5 1\n"},
      {"a failing store leaves the earlier ones done",
       R"(
type P struct{ i int }
func nilField() (n int) {
	m := map[int]int{}
	var p *P
	defer func() { recover(); n = m[2] }()
	m[2], p.i = 3, 2
	return
}
func main() {
	println(nilField())
	var m map[int]int
	a, b := 0, 0
	defer func() { println(recover().(error).Error(), a, b) }()
	a, m[1], b = 1, 2, 3
})",
       "3\nassignment to entry in nil map 1 0\n"},
  };
  // ExpectRuns takes the whole array; each RunCase holds a name, a Go body with no package clause,
  // and the exact output expected.
  ExpectRuns(cases);
}

// Go initialises first the earliest variable, in declaration order, whose dependencies are ready.
// So a, b and c print first, then `_ = f("_", c, b)` is ready, then d, which frees `_ = d`
// silently. h names z only inside a function literal, which still counts, so z precedes h, and p
// and q wait for e through two(): abc_dezhpq. CompileAll follows each package's init_order and
// runs a multi-valued declaration once.
TEST(LangTest, NilSlicesAndInitOrder) {
  // A nil slice has no array while []int{} and []byte("") each have one, so only nilSlice equals
  // nil and matches `case nil`. println shows a slice as [len/cap] and its array's address, 0x0
  // for the nil one.
  const RunCase cases[] = {
      {"slices compare with nil by whether they have an array",
       R"(
var global = []int{1}
func main() {
	var nilSlice []int
	empty := []int{}
	println(global == nil, nil == global, nilSlice == nil, empty != nil, []byte("") == nil)
	switch nilSlice {
	case nil:
		println("nil case")
	}
	println(nilSlice, len(empty))
})",
       "false false true true false\nnil case\n[0/0]0x0 0\n"},
      {"package variables: earliest ready one first, functions' references count",
       R"(
func f(s string, rest ...int) int { print(s); return 0 }
var (
	_ = d
	_ = f("_", c, b)
	a = f("a")
	b = f("b")
	c = f("c")
	d = f("d")
)
var e = g("e")
var h = func() int { _ = z; return f("h") }()
var z = f("z")
var p, q = two()
func two() (int, int) { f("pq"); return e, e }
func g(s string) int { return f(s) }
func main() { println() })",
       "abc_dezhpq\n"},
  };
  ExpectRuns(cases);
}

// Loops over local variables take shortcuts past the generic closures; they must keep every
// type's compare, Go's order of evaluation and the run-time errors.
TEST(LangTest, LocalVariableShortcuts) {
  // u holds 1<<63, which is negative as an int64, so `u > 5` and `5 < u` are true only if the
  // shortcut compares unsigned. n counts j of 4 and 5. The second case adds, per i from 0 to 4,
  // s[i] minus k, plus s[3] on even i, where s[3] is 0 until i reaches 3: -2, -3, -1, 6, then
  // 6+16-2+9 = 29, and x = 7-29 = -22. In the last, next() must raise the shared i: s[1]+s[2] = 5.
  const RunCase cases[] = {
      {"compares by the operands' type, constants on either side",
       R"(
func main() {
	var u uint64 = 1 << 63
	var small uint64 = 5
	var i8 int8 = -3
	var i int = -1
	n := 0
	for j := 0; j < 10; j++ {
		if 3 < j && j <= 5 {
			n++
		}
	}
	println(u > small, u > 5, 5 < u, i8 < 0, i8 >= -3, i < 0, i != -1, n)
})",
       "true true true true true true false 2\n"},
      {"slice reads, stores and updates",
       R"(
func main() {
	s := make([]int, 5)
	b := make([]bool, 5)
	sum, k := 0, 2
	for i := 0; i < len(s); i++ {
		s[i] = i * i
		b[i] = i%2 == 0
		sum += s[i]
		sum -= k
		if b[i] {
			sum += s[k+1]
		}
	}
	x := 7
	x -= sum
	println(sum, x, s[k], s[k*2])
})",
       "29 -22 4 16\n"},
      {"the right side runs before the index is checked",
       R"(
func f() int { println("f"); return 1 }
func main() {
	defer func() { println(recover().(error).Error()) }()
	var s []int
	i := 3
	s[i] = f()
})",
       "f\nruntime error: index out of range [3] with length 0\n"},
      {"reads out of range, with local and computed indexes",
       R"(
func try(f func()) {
	defer func() { println(recover().(error).Error()) }()
	f()
}
func main() {
	try(func() {
		b := make([]bool, 2)
		i := -1
		if b[i] {
			println("no")
		}
	})
	try(func() {
		s := []int{1}
		j := 1
		println(s[j+1])
	})
})",
       "runtime error: index out of range [-1]\nruntime error: index out of range [2] with length "
       "1\n"},
      {"a captured variable is still shared with its closure",
       R"(
func main() {
	s := []int{1, 2, 3}
	i := 0
	next := func() int { i++; return i }
	total := 0
	for i < 2 {
		total += s[next()]
	}
	println(total, i)
})",
       "5 2\n"},
  };
  ExpectRuns(cases);
}

// Many goroutines hand values around through the interpreter lock; a deadlock among them is
// still found.
TEST(LangTest, ManyGoroutines) {
  // Each of the 100 pairs adds i+1 for i from 0 to 19, so every sum is 210 and total is 21000. The
  // ring passes 1000 down to 0 before quitting, and the 100 sleepers send 0 to 99, summing 4950.
  const RunCase cases[] = {
      {"pairs in ping-pong, a ring of selects, sleepers",
       R"(
import "time"
func main() {
	done := make(chan int)
	for p := 0; p < 100; p++ {
		ping, pong := make(chan int), make(chan int)
		go func() {
			for v := range ping {
				pong <- v + 1
			}
			close(pong)
		}()
		go func() {
			sum := 0
			for i := 0; i < 20; i++ {
				ping <- i
				sum += <-pong
			}
			close(ping)
			done <- sum
		}()
	}
	total := 0
	for p := 0; p < 100; p++ {
		total += <-done
	}
	const n = 50
	ring := make([]chan int, n)
	for i := range ring {
		ring[i] = make(chan int)
	}
	quit, never := make(chan bool), make(chan bool)
	for i := 0; i < n; i++ {
		in, out := ring[i], ring[(i+1)%n]
		go func() {
			for {
				select {
				case v := <-in:
					if v == 0 {
						quit <- true
						return
					}
					out <- v - 1
				case <-never:
					return
				}
			}
		}()
	}
	ring[0] <- 1000
	<-quit
	for g := 0; g < 100; g++ {
		go func(g int) {
			time.Sleep(time.Millisecond)
			done <- g
		}(g)
	}
	slept := 0
	for g := 0; g < 100; g++ {
		slept += <-done
	}
	println(total, slept)
})",
       "21000 4950\n"},
  };
  ExpectRuns(cases);
  // -1 is no process exit status, so the check below cannot pass on a value left over.
  int status = -1;
  // Main and all 200 goroutines wait to receive from c and none sends first, so every goroutine
  // blocks and the run must end in Go's deadlock report.
  std::string out = RunProgram(R"(package main
func main() {
	c := make(chan int)
	for i := 0; i < 200; i++ {
		go func() { c <- <-c }()
	}
	<-c
}
)",
                               &status);
  // Go exits with status 2 on a fatal error.
  EXPECT_EQ(status, 2);
  // Only the message is matched, anywhere in the output; on failure the whole output is printed.
  EXPECT_NE(out.find("fatal error: all goroutines are asleep - deadlock!"), std::string::npos)
      << out;
}

// A switch without a tag compares an interface case with true; blank methods never clash.
TEST(LangTest, TaglessSwitchAndBlankMethods) {
  // Without a tag each case is compared with true: i holds true in an interface and matches, while
  // e holds 1 and falls to default. T declares a `_` method on both T and *T, which would clash
  // under any other name.
  const RunCase cases[] = {
      {"interface cases and blank methods",
       R"(
type T struct{ _, _ int }
func (T) _() {}
func (*T) _() {}
func main() {
	switch i := interface{}(true); {
	case i:
		println("i")
	case false:
		println("false")
	}
	var e interface{} = 1
	switch {
	case e:
		println("e")
	default:
		println("default")
	}
	_ = T{}
})",
       "i\ndefault\n"},
  };
  ExpectRuns(cases);
}

// A goroutine that never blocks still lets a sleeper woken by its timer run: main must come
// back from its sleep long before the spinner ends its bounded work ("starved" otherwise).
TEST(LangTest, SpinnersYield) {
  // Each program gives main 10ms of sleep against a spinner, and false means main printed before
  // the spinner finished. The first spinner makes 20,000,000 atomic calls in a loop. The second
  // never loops: spin(0) makes 2^26-1 calls down to depth 25, so the yield has to come from calls
  // alone.
  const RunCase cases[] = {
      {"a loop whose body makes one call",
       R"(
import ("sync/atomic"; "time")
var n uint64
var done bool
func main() {
	go func() {
		for i := 0; i < 20000000; i++ {
			atomic.AddUint64(&n, 1)
		}
		done = true
	}()
	time.Sleep(10 * time.Millisecond)
	println(done)
})",
       "false\n"},
      {"recursion that never reaches a loop back-edge",
       R"(
import "time"
var done bool
func spin(d int) {
	if d < 25 {
		spin(d + 1)
		spin(d + 1)
	}
}
func main() {
	go func() { spin(0); done = true }()
	time.Sleep(10 * time.Millisecond)
	println(done)
})",
       "false\n"},
  };
  ExpectRuns(cases);
}

// The expected texts follow UnsafeAdd and UnsafeSlice: an offset must land on a whole slot of
// typed memory, and anything else stops with a run-time error rather than reading a slot as
// another type.
TEST(LangTest, UnsafeAddAndSlice) {
  // By gc's layout S has A at 0, B at 8 and C at 16, so Offsetof(s.C)+2*2 is 20. UnsafeAdd picks
  // field C (bytes 16 to 24), leaving 4, then element 4/2 = 2 of the [4]int16, leaving 0. Add(p1,
  // -1) floors -1/1 to one step back, to p[0]. From xs[0], inside an array container, 16 bytes are
  // 16/8 = 2 steps, reaching xs[2], which holds 3.
  const RunCase cases[] = {
      {"arithmetic within arrays and structs",
       R"(
import "unsafe"
type S struct { A int8; B int64; C [4]int16 }
func main() {
	var p [10]byte
	p1 := unsafe.Pointer(&p[1])
	println(unsafe.Add(p1, 1) == unsafe.Pointer(&p[2]), unsafe.Add(p1, -1) == unsafe.Pointer(&p[0]))
	*(*byte)(unsafe.Add(p1, 3)) = 7
	var s S
	c2 := (*int16)(unsafe.Add(unsafe.Pointer(&s), unsafe.Offsetof(s.C)+2*unsafe.Sizeof(s.C[0])))
	*c2 = 5
	*(*int64)(unsafe.Add(unsafe.Pointer(&s), unsafe.Offsetof(s.B))) = 9
	println(p[4], s.C[2], s.B)
	xs := []int{1, 2, 3}
	p0 := unsafe.Pointer(&xs[0])
	println(*(*int)(unsafe.Add(p0, 16)))
})",
       "true true\n7 5 9\n3\n"},
      {"slices over existing memory and Go's panics",
       R"(
import "unsafe"
func try(f func()) {
	defer func() { println(recover().(error).Error()) }()
	f()
}
func main() {
	var p [4]byte
	s := unsafe.Slice(&p[1], 3)
	s[0] = 1
	x := 5
	one := unsafe.Slice(&x, 1)
	one[0] = 6
	println(len(s), cap(s), p[1], x, unsafe.Slice((*int)(nil), 0) == nil)
	n := -1
	var big uint64 = 1 << 63
	try(func() { _ = unsafe.Slice((*int)(nil), 1) })
	try(func() { _ = unsafe.Slice(&x, n) })
	try(func() { _ = unsafe.Slice(&x, big) })
	try(func() { _ = unsafe.Slice(&p[1], 4) })
	try(func() { _ = unsafe.Slice(&x, 2) })
	try(func() { _ = *(*byte)(unsafe.Add(unsafe.Pointer(&p[3]), 1)) })
	try(func() { _ = unsafe.Add(unsafe.Pointer(&x), 3) })
})",
       "3 3 1 6 true\n"
       "runtime error: unsafe.Slice: ptr is nil and len is not zero\n"
       "runtime error: unsafe.Slice: len out of range\n"
       "runtime error: unsafe.Slice: len out of range\n"
       "runtime error: unsafe.Slice of 4 elements beyond the 3 the pointer's object holds is not "
       "supported (the interpreter keeps typed memory)\n"
       "runtime error: unsafe.Slice of 2 elements beyond the 1 the pointer's object holds is not "
       "supported (the interpreter keeps typed memory)\n"
       "runtime error: unsafe.Pointer conversion of a pointer outside its object to *uint8\n"
       "runtime error: unsafe.Add of 3 bytes to a pointer to int is not supported (the "
       "interpreter keeps typed memory)\n"},
  };
  // In the second case &p[1] has 4-1 = 3 slots left, so length 3 works and 4 is refused. &x points
  // at one slot, so length 1 works and 2 is refused. big is 1<<63, negative as int64, so it fails
  // as len out of range just like n. 3 bytes into an int land inside a value that is neither
  // struct nor array.
  ExpectRuns(cases);
}

// An unrecovered panic is reported as Go reports it: the panics in order (one recovered and
// raised again is marked), then the goroutine's frames down from where the last one began,
// with status 2. (Go also shows its run-time frames and pc offsets, which have no counterpart.)
// Declarations and constants the checker once rejected.
TEST(LangTest, DeclarationsAndConstants) {
  const RunCase cases[] = {
      {"imaginary literals with a base prefix are integers; 0123i is decimal",
       R"(
func main() { println(0o_1_2i == complex(0, 10), 0b10i == 2i, 0x1Fi == 31i, 0123i == 123i, 0x1p2i == 4i) })",
       "true true true true true\n"},
      {"append's spread needs only be assignable to []E",
       R"(
type T1 []int
type T2 []int
func main() { t := append(T1{1}, T2{2}...); println(len(t), t[1]) })",
       "2 2\n"},
      {"a type declared as another still being resolved",
       R"(
type T1 struct{ Next *T2 }
type T2 T1
type T3 struct{ Next *T4 }
type T4 T5
type T5 T3
func main() { var a T2; a.Next = &a; var b T4; println(a.Next == &a, b.Next == nil) })",
       "true true\n"},
      {"string of a huge integer constant; blank constants are checked",
       R"(
import "unsafe"
const (
	_ = unsafe.Sizeof(func() int { return 0 }())
	y = iota
)
func main() { println(string(rune(0x110000)) == "\uFFFD", string(1<<100) == "\uFFFD", y) })",
       "true true 1\n"},
  };
  ExpectRuns(cases);
}

// The library's side-effect-free variables are initialised when code first refers to them; each
// must still hold its initial value as Go's order gives it.
TEST(LangTest, LibraryVariablesOnFirstReference) {
  // RunInit runs the lazy initialisers demanded so far before a package's eager ones, so each lazy
  // variable holds what Go's order gives it. Replacing unicode.Lu with an empty table makes
  // unicode.Is false, yet \p{Lu} still matches "A" because unicode.Categories kept the table Lu
  // first held. In the second case gob's own registration makes RegisterName("x", 0) panic, so the
  // deferred call prints true.
  const RunCase cases[] = {
      {"a table another names keeps its initial value when code changes the first",
       R"(
import (
	"fmt"
	"regexp"
	"unicode"
)
func main() {
	// unicode.Categories maps "Lu" to the table unicode.Lu held; regexp reads the map only
	// when it parses \p{Lu}, after the change.
	unicode.Lu = &unicode.RangeTable{}
	fmt.Println(regexp.MustCompile(`^\p{Lu}$`).MatchString("A"), unicode.Is(unicode.Lu, 'A'))
})",
       "true false\n"},
      {"eager initialisers and init functions change what lazy variables hold, before main",
       R"(
import (
	"bytes"
	"encoding/gob"
	"fmt"
)
type P struct {
	X, Y int
	Name string
}
func main() {
	var buf bytes.Buffer
	if err := gob.NewEncoder(&buf).Encode(P{1, 2, "a"}); err != nil {
		panic(err)
	}
	var q P
	if err := gob.NewDecoder(&buf).Decode(&q); err != nil {
		panic(err)
	}
	fmt.Println(q)
	// gob's init registered int under its own name.
	defer func() { fmt.Println("duplicate:", recover() != nil) }()
	gob.RegisterName("x", 0)
})",
       "{1 2 a}\nduplicate: true\n"},
  };
  ExpectRuns(cases);
}

// Finalizers run once the object's last reference is gone; runtime.GC starts them.
TEST(LangTest, FinalizersAndMemStats) {
  // static returns a literal that captures nothing, so f and g cost no allocation and n1-n0 is 0,
  // while the ten &T add at least ten. In the second case a and b send 1 and 2, summing 3, and c's
  // cleared finalizer must not send within 20ms. In the third, keep holds the array through the
  // first GC, so its finalizer waits. Dropping keep alone must lower Alloc by more than 8<<20, the
  // size of 1<<20 eight-byte ints, before the second GC runs the finalizer.
  const RunCase cases[] = {
      {"Mallocs counts heap objects; a literal that captures nothing is made once",
       R"(
import "runtime"
type T struct{ a, b int }
var keep []*T
func static() func(int) int { return func(x int) int { return x } }
var ms runtime.MemStats
func mallocs() uint64 { runtime.ReadMemStats(&ms); return ms.Mallocs }
func main() {
	n0 := mallocs()
	f, g := static(), static()
	n1 := mallocs()
	for i := 0; i < 10; i++ {
		keep = append(keep, &T{i, i})
	}
	n2 := mallocs()
	println(f(1)+g(1), n1-n0, n2-n1 >= 10)
})",
       "2 0 true\n"},
      {"finalizers of pointer and interface parameters; a cleared one never runs",
       R"(
import ("runtime"; "time")
type T struct{ n int }
func main() {
	done := make(chan int, 3)
	a := &T{1}
	runtime.SetFinalizer(a, func(p *T) { done <- p.n })
	b := &T{2}
	runtime.SetFinalizer(b, func(x any) { done <- x.(*T).n })
	c := &T{3}
	runtime.SetFinalizer(c, func(*T) { done <- 3 })
	runtime.SetFinalizer(c, nil)
	a, b, c = nil, nil, nil
	runtime.GC()
	println(<-done + <-done)
	select {
	case <-done:
		println("cleared finalizer ran")
	case <-time.After(20 * time.Millisecond):
	}
})",
       "3\n"},
      {"an object still referenced is not finalized; Alloc follows frees",
       R"(
import ("runtime"; "time")
var keep *[1 << 20]int
func alloc() uint64 { var m runtime.MemStats; runtime.ReadMemStats(&m); return m.Alloc }
func main() {
	done := make(chan bool)
	keep = new([1 << 20]int)
	p := keep
	runtime.SetFinalizer(p, func(*[1 << 20]int) { close(done) })
	p = nil
	runtime.GC()
	early := false
	select {
	case <-done:
		early = true
	case <-time.After(10 * time.Millisecond):
	}
	before := alloc()
	keep = nil
	after := alloc()
	runtime.GC()
	ran := false
	select {
	case <-done:
		ran = true
	case <-time.After(10 * time.Second):
	}
	println(early, before-after > 8<<20, ran, runtime.MemProfileRate > 0)
})",
       "false true true true\n"},
  };
  ExpectRuns(cases);
}

// Deferred calls run on top of the panicking frames: what recover and runtime.Caller see.
TEST(LangTest, DeferredCallsOfAPanic) {
  // In at, the inner deferred function recovers 3 through its literal and returns, and only then
  // does `defer recover()` run and stop panic 2, leaving nothing for v: true. In unwinding the
  // order is reversed: `defer recover()` runs while panic 3 unwinds and recovers nothing, the
  // literal stops 3, and the outer defer recovers 2. In the last case the expected 8 is the line
  // of `case <-t.c:`, where the nil t is read.
  const RunCase cases[] = {
      {"defer recover() recovers at return, not while its own panic unwinds",
       R"(
func at() (v any) {
	defer func() { v = recover() }()
	defer func() {
		defer recover()
		defer func() { recover() }()
		panic(3)
	}()
	panic(2)
}
func unwinding() (v any) {
	defer func() { v = recover() }()
	defer func() {
		defer func() { recover() }()
		defer recover()
		panic(3)
	}()
	panic(2)
}
func main() { println(at() == nil, unwinding().(int)) })",
       "true 2\n"},
      {"method values of interfaces and reflect wrappers are transparent to recover",
       R"(
import "reflect"
type T struct{}
func (*T) M() { println(recover() != nil) }
type I interface{ M() }
func viaIface() { var i I = &T{}; defer i.M(); panic(1) }
func viaReflect() {
	f := reflect.ValueOf(&T{}).Method(0).Interface().(func())
	defer f()
	panic(1)
}
func viaMakeFunc() {
	f := reflect.MakeFunc(reflect.TypeOf((func())(nil)), func([]reflect.Value) []reflect.Value {
		println(recover() != nil)
		return nil
	}).Interface().(func())
	defer f()
	panic(1)
}
func main() { viaIface(); viaReflect(); viaMakeFunc() })",
       "true\ntrue\ntrue\n"},
      {"runtime.Caller from a deferred call sees the panicking frames",
       R"(
import ("runtime"; "strings")
var t *struct{ c chan int }
func f() {
	defer g()
	select {
	case <-t.c:
	}
}
func g() {
	recover()
	pc, file, line, _ := runtime.Caller(2)
	println(runtime.FuncForPC(pc).Name(), strings.HasPrefix(file, "/"), line)
}
func main() { f() })",
       "main.f true 8\n"},
  };
  ExpectRuns(cases);
}

// Go's texts for slice bounds: capacity for slices, length for strings, negatives bare.
TEST(LangTest, SliceBoundTexts) {
  // s[:4] names capacity 3 because a slice's high bound is checked against capacity, and str[:4]
  // names length 3. -1 appears bare. The three-index forms keep their colons, as [2:1:] and [::4].
  // In the second case big is 1<<64-1 and must print as 18446744073709551615, not -1, and
  // "abc"[big:] shows the implied high bound 3.
  const RunCase cases[] = {
      {"bounds", R"(
func try(f func()) {
	defer func() { println(recover().(error).Error()) }()
	f()
}
func main() {
	s := []int{1, 2, 3}
	str := "abc"
	i, j, k := -1, 4, 1
	try(func() { _ = s[:j] })
	try(func() { _ = str[:j] })
	try(func() { _ = s[i:] })
	try(func() { _ = s[:i] })
	try(func() { _ = s[2:k] })
	try(func() { _ = s[2:k:3] })
	try(func() { _ = s[:2:j] })
})",
       "runtime error: slice bounds out of range [:4] with capacity 3\n"
       "runtime error: slice bounds out of range [:4] with length 3\n"
       "runtime error: slice bounds out of range [-1:]\n"
       "runtime error: slice bounds out of range [:-1]\n"
       "runtime error: slice bounds out of range [2:1]\n"
       "runtime error: slice bounds out of range [2:1:]\n"
       "runtime error: slice bounds out of range [::4] with capacity 3\n"},
      {"unsigned indexes beyond int64", R"(
func try(f func()) {
	defer func() { println(recover().(error).Error()) }()
	f()
}
func main() {
	s := []int{1, 2, 3}
	a := [3]int{}
	var big uint64 = 1<<64 - 1
	var z uint = 0
	try(func() { _ = s[big] })
	try(func() { _ = a[big] })
	try(func() { s[big] = 1 })
	try(func() { _ = s[:big] })
	try(func() { _ = s[big:z] })
	try(func() { _ = s[z:big:big] })
	try(func() { _ = "abc"[big:] })
})",
       "runtime error: index out of range [18446744073709551615] with length 3\n"
       "runtime error: index out of range [18446744073709551615] with length 3\n"
       "runtime error: index out of range [18446744073709551615] with length 3\n"
       "runtime error: slice bounds out of range [:18446744073709551615] with capacity 3\n"
       "runtime error: slice bounds out of range [18446744073709551615:0]\n"
       "runtime error: slice bounds out of range [::18446744073709551615] with capacity 3\n"
       "runtime error: slice bounds out of range [18446744073709551615:3]\n"},
  };
  ExpectRuns(cases);
}

// Run-time behaviours Go's own test suite checks.
TEST(LangTest, RuntimeCorners) {
  // Division by the zero z panics before m[0] or m[1] is stored, so only m[2] exists: len 1, value
  // 5. uint16 elements sit 2 bytes apart. Nesting 42 in 100 slices prints 100 opening brackets,
  // 42, then 100 closing ones, 202 characters, so s[99:103] is "[42]".
  const RunCase cases[] = {
      {"m[k] op= v that panics inserts nothing",
       R"(
func main() {
	m := map[int]int{}
	z := 0
	func() { defer func() { recover() }(); m[0] /= z }()
	func() { defer func() { recover() }(); m[1] %= z }()
	m[2] += 5
	println(len(m), m[2])
})",
       "1 5\n"},
      {"a value method called through a nil pointer in an interface",
       R"(
type T int
func (T) F() {}
type I interface{ F() }
func main() {
	defer func() { println(recover().(error).Error()) }()
	var t *T
	var i I = t
	i.F()
})",
       "value method main.T.F called using nil *T pointer\n"},
      {"fmt shows non-nil pointers as addresses, array elements their size apart",
       R"(
import ("fmt"; "strconv")
func addr(p any) uint64 { a, _ := strconv.ParseUint(fmt.Sprintf("%p", p)[2:], 16, 64); return a }
func main() {
	x := new(int)
	var c [4]uint16
	var nilp *int
	fmt.Println(fmt.Sprint(x) != "<nil>", addr(&c[1])-addr(&c[0]), nilp)
	var deep any = 42
	for i := 0; i < 100; i++ { deep = []any{deep} }
	s := fmt.Sprint(deep)
	fmt.Println(len(s), s[99:103])
})",
       "true 2 <nil>\n202 [42]\n"},
  };
  ExpectRuns(cases);
}

// A lone call argument of a built-in spreads its results over the built-in's parameters.
TEST(LangTest, BuiltinsOfMultipleResults) {
  // copy(pair(b)) writes "xyz" over b's first three bytes, delete(mk(m)) removes key 1 and leaves
  // one entry, and append(tail()) makes [a b c]. The deferred println(two()) takes its arguments
  // at once, and the deferred prints run last first: "3 x", then 1. In the loop, i=1 copies "xyz"
  // onto b[1:], so b reads xxyz.
  const RunCase cases[] = {
      {"copy, delete, complex, append, print",
       R"(
func pair(a []byte) ([]byte, string) { return a, "xyz" }
func mk(m map[int]int) (map[int]int, int) { return m, 1 }
func parts() (float32, float32) { return 5, 7 }
func tail() ([]string, string, string) { return []string{"a"}, "b", "c" }
func one() []int { return []int{4} }
func two() (int, string) { return 3, "x" }
func main() {
	b := []byte{1, 2, 3, 4}
	n := copy(pair(b))
	m := map[int]int{1: 1, 2: 2}
	delete(mk(m))
	c := complex(parts())
	s := append(tail())
	defer println(len(m))
	defer println(two())
	println(n, string(b[:3]), len(m), real(c), imag(c), len(s), s[2], len(append(one())))
	println(two())
	for i := 0; i < 2; i++ {
		n = copy(pair(b[i:]))
	}
	println(n, string(b[:4]))
})",
       "3 xyz 1 +5.000000e+000 +7.000000e+000 3 c 1\n3 x\n3 xxyz\n3 x\n1\n"},
  };
  ExpectRuns(cases);
}

// Constants convert to float32 with one rounding, and literals far beyond float64 are exact.
TEST(LangTest, FloatConstantRounding) {
  // The constant is max32 plus 2^103 minus 2^40, just under half a float32 step (2^104) past the
  // largest value, so a single rounding stays at the largest value. Rounding first to float64,
  // whose step there is 2^75, would land exactly on the halfway point, and rounding that to even
  // would overflow. 0x1.8p-149 lies halfway between the two smallest denormals and rounds to the
  // even 0x1p-148, while 1e-46 is under half the smallest.
  const RunCase cases[] = {
      {"float32 at its largest value",
       R"(
import "math"
const max32 = math.MaxFloat32
const two64 = 1.0 * (1 << 32) * (1 << 32)
func main() {
	u := float32(max32 + (1<<104)/2 - (1<<104)/two64)
	v := float32(-(max32 + (1<<104)/2 - (1<<104)/two64))
	w := complex64(complex(max32+(1<<104)/2-1, 0))
	println(math.Float32bits(u) == 0x7f7fffff, math.Float32bits(v) == 0xff7fffff, real(w) == max32)
	println(float32(1e-46) == 0, float32(0x1p-149) != 0, float32(0x1.8p-149) == 0x1p-148)
})",
       "true true true\ntrue true true\n"},
      {"tiny and huge exponents",
       R"(
var x = 1e-779137
const n = 1e646456
const d = 1e646455
func main() {
	y := n / d
	println(x == 0, y == 10)
})",
       "true true\n"},
  };
  ExpectRuns(cases);
}

// Line directives rename the positions after them, as runtime.Caller reports.
TEST(LangTest, LineDirectives) {
  const RunCase cases[] = {
      {"line comments and block comments",
       R"(
import "runtime"
func at() { _, f, l, _ := runtime.Caller(1); println(f, l) }
func main() {
//line /x/a.go:100
	at()
	at()
//line :7
	at()
/*line b.go:20:5*/ at()
	/*line :30:1*/ at(); at()
//line not a directive
	at()
})",
       "/x/a.go 100\n/x/a.go 101\n?? 7\nb.go 20\nb.go 30\nb.go 30\nb.go 32\n"},
  };
  ExpectRuns(cases);
}

// When main calls runtime.Goexit, the other goroutines run on until they are all done.
TEST(LangTest, MainGoexit) {
  // init calls Goexit, yet its deferred send of 3 still runs; the goroutine prints "exit",
  // receives the 3 and exits with it, so the run must show only that line and status 3.
  int status = -1;
  std::string out = RunProgram(R"(package main
import ("os"; "runtime")
func init() {
	c := make(chan int, 1)
	defer func() { c <- 3 }()
	go func() { println("exit"); os.Exit(<-c) }()
	runtime.Goexit()
}
func main() {}
)",
                               &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out, "exit\n");
  // Here main itself calls Goexit: the goroutine prints "ran", and once no goroutine is left the
  // run fails with Go's deadlock report and status 2.
  out = RunProgram(
      "package main\nimport \"runtime\"\nfunc main() {\n\tgo func() { println(\"ran\") "
      "}()\n\truntime.Goexit()\n}\n",
      &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "ran\nfatal error: no goroutines (main called runtime.Goexit) - deadlock!\n");
}

// Each unrecovered panic must print as Go prints it: the chain of panics, with [recovered] on a
// value recovered and raised again, then the goroutine's frames. In the first case f appears three
// times, at the line where n reaches 0 and twice at the recursive call. In the second the panic
// comes from goroutine 2.
TEST(LangTest, UnrecoveredPanicReport) {
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  } cases[] = {
      {"a panic raised again after recover, through recursive frames",
       R"(
import "fmt"

func f(n int) {
	if n == 0 {
		panic(fmt.Sprintf("boom %d", n))
	}
	f(n - 1)
}

func main() {
	defer func() {
		r := recover()
		panic(r)
	}()
	f(2)
})",
       "panic: boom 0 [recovered]\n"
       "\tpanic: boom 0\n"
       "\n"
       "goroutine 1 [running]:\n"
       "main.main.func1()\n"
       "\tDIR/main.go:15\n"
       "main.f(...)\n"
       "\tDIR/main.go:7\n"
       "main.f(...)\n"
       "\tDIR/main.go:9\n"
       "main.f(...)\n"
       "\tDIR/main.go:9\n"
       "main.main()\n"
       "\tDIR/main.go:17\n"},
      {"a run-time error, then a panic in a deferred call; a goroutine's number",
       R"(
func main() {
	done := make(chan bool)
	go func() {
		defer func() { panic("second") }()
		var m map[string]int
		m["a"] = 1
	}()
	<-done
})",
       "panic: assignment to entry in nil map\n"
       "\tpanic: second\n"
       "\n"
       "goroutine 2 [running]:\n"
       "main.main.func1.1()\n"
       "\tDIR/main.go:6\n"
       "main.main.func1()\n"
       "\tDIR/main.go:8\n"},
      {"values of named and error types",
       R"(
type T int
type E struct{}

func (E) Error() string { return "custom" }

func main() {
	defer func() {
		recover()
		panic(E{})
	}()
	panic(T(5))
})",
       "panic: main.T(5) [recovered]\n"
       "\tpanic: custom\n"
       "\n"
       "goroutine 1 [running]:\n"
       "main.main.func1()\n"
       "\tDIR/main.go:11\n"
       "main.main()\n"
       "\tDIR/main.go:13\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    // The bodies lack a package clause, so one is prepended; with it and the body's leading
    // newline, main.go:15 in the first case is panic(r) in the deferred function and 17 is f(2).
    std::string out = RunProgram(std::string("package main\n") + c.body + "\n", &status);
    // The program's temporary directory varies.
    for (size_t at; (at = out.find("/tmp/interp-program-")) != std::string::npos;)
      out.replace(at, out.find('/', at + 5) - at, "DIR");
    // An unrecovered panic exits with status 2.
    EXPECT_EQ(status, 2) << c.name;
    // The output is compared after the replace loop has turned the temporary directory's path,
    // from /tmp/ up to the next slash, into DIR.
    EXPECT_EQ(out, c.want) << c.name;
  }
}

}  // namespace
}  // namespace drovo::interp
