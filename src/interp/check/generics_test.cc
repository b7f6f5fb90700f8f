// Generics end to end: small programs run through gointerp (one process each, since a program
// runs once per process) and checker errors for misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/interp.h"
#include "testing/run_program_test_util.h"

namespace drovo::interp {
namespace {

// Each entry holds a description, a program without its package clause, and the exact standard
// output expected. Expected println output for floats uses the +d.dddddde+ddd form.
const RunCase kRunCases[] = {
    {"inference from arguments, untyped constants and core types",
     R"(
type Number interface{ ~int | ~int64 | ~float64 }
func Sum[T Number](xs ...T) T { var s T; for _, x := range xs { s += x }; return s }
func Max[T ~int | ~float64 | ~string](a, b T) T { if a > b { return a }; return b }
func Keys[M ~map[K]V, K comparable, V any](m M) []K {
	var r []K
	for k := range m { r = append(r, k) }
	return r
}
type Celsius float64
type Dict map[string]int
func main() {
	println(Sum(1, 2, 3), Sum(1.5, 2), Sum[int64]())
	println(Max(1, 2.5), Max("a", "b"), Max(Celsius(3), 2))
	println(len(Keys(Dict{"x": 1})), Keys(map[int]bool{7: true})[0])
})",
     "6 +3.500000e+000 0\n+2.500000e+000 b +3.000000e+000\n1 7\n"},
    {"generic types, methods, nested instances and %T",
     R"(
import "fmt"
type List[T any] struct { head *node[T]; n int }
type node[T any] struct { v T; next *node[T] }
func (l *List[T]) Push(v T) { l.head = &node[T]{v, l.head}; l.n++ }
func (l *List[_]) Len() int { return l.n }
func (l *List[T]) All() []T {
	var out []T
	for n := l.head; n != nil; n = n.next { out = append(out, n.v) }
	return out
}
type Pair[K comparable, V any] struct { Key K; Val V }
func MakePairs[K comparable, V any](m map[K]V) []Pair[K, V] {
	var out []Pair[K, V]
	for k, v := range m { out = append(out, Pair[K, V]{k, v}) }
	return out
}
func main() {
	var l List[string]
	l.Push("a"); l.Push("b")
	fmt.Println(l.All(), l.Len())
	var li List[List[int]]
	li.Push(List[int]{})
	fmt.Printf("%T %T %v\n", li, MakePairs(map[string]int{"k": 1})[0], MakePairs(map[int]bool{1: true}))
})",
     "[b a] 2\nmain.List[main.List[int]] main.Pair[string,int] [{1 true}]\n"},
    {"type switches, assertions and conversions on type parameters",
     R"(
import "fmt"
func Kind[T any](x T) string {
	switch any(x).(type) {
	case int: return "int"
	case T: return fmt.Sprintf("T=%T", x)
	}
	return "?"
}
func As[T any](x any) (T, bool) { v, ok := x.(T); return v, ok }
func Conv[To, From ~int | ~float64](x From) To { return To(x) }
type Stringer interface{ String() string }
type Name string
func (n Name) String() string { return "name:" + string(n) }
func Join[T Stringer](xs []T) (s string) { for _, x := range xs { s += x.String() + ";" }; return }
func main() {
	fmt.Println(Kind(1), Kind("s"), Kind(2.5))
	v, ok := As[int](3)
	w, ok2 := As[string](3)
	fmt.Println(v, ok, w == "", ok2, Conv[int](2.9), Conv[float64](7))
	fmt.Println(Join([]Name{"a", "b"}))
})",
     "int T=string T=float64\n3 true true false 2 7\nname:a;name:b;\n"},
    {"pointer-method constraints, generic interfaces and function values",
     R"(
import ("fmt"; "strings")
type Setter[T any] interface { Set(string); *T }
type Box struct{ s string }
func (b *Box) Set(s string) { b.s = s }
func FromStrings[T any, PT Setter[T]](ss []string) []T {
	out := make([]T, len(ss))
	for i, s := range ss { PT(&out[i]).Set(s) }
	return out
}
type Getter[T any] interface{ Get() T }
type IntGetter int
func (g IntGetter) Get() int { return int(g) }
func GetAll[T any](gs ...Getter[T]) (r []T) { for _, g := range gs { r = append(r, g.Get()) }; return }
func Apply[T, U any](f func(T) U, x T) U { return f(x) }
func main() {
	fmt.Println(FromStrings[Box]([]string{"x", "y"}))
	fmt.Println(GetAll[int](IntGetter(4), IntGetter(5)))
	double := Apply[int, int]
	fmt.Println(double(func(i int) int { return 2 * i }, 21), Apply(strings.ToUpper, "a"))
})",
     "[{x} {y}]\n[4 5]\n42 A\n"},
    {"recursive instantiation, closures and generic bodies using other generics",
     R"(
func Fact[T ~int | ~uint64](n T) T { if n <= 1 { return 1 }; return n * Fact(n-1) }
type Set[T comparable] map[T]struct{}
func (s Set[T]) Add(v T) { s[v] = struct{}{} }
func Uniq[T comparable](xs []T) int {
	s := Set[T]{}
	add := func(v T) { s.Add(v) }
	for _, x := range xs { add(x) }
	return len(s)
}
func main() { println(Fact(10), Fact(uint64(20)), Uniq([]string{"a", "b", "a"})) })",
     "3628800 2432902008176640000 2\n"},
};

// Hands the whole table to ExpectRuns, which runs each program and compares what it prints.
TEST(GenericsTest, ProgramsRun) { ExpectRuns(kRunCases); }

TEST(GenericsTest, MisuseIsReported) {
  struct Case {
    const char* text;
    const char* want;  // prefix of the first error
  };
  // Covers failed inference, uninstantiated generics, wrong type-argument counts, unsatisfied
  // constraints, argument mismatches, instantiation cycles, misplaced generic declarations and
  // constraint interfaces used as ordinary types.
  const Case cases[] = {
      {"func F[T any](x T) {}\nfunc main() { F() }", "t.go:3:16: cannot infer T"},
      {"func F[T any](x T) {}\nfunc main() { f := F; _ = f }",
       "t.go:3:20: cannot use generic function F without instantiation"},
      {"type L[T any] []T\nvar x L", "t.go:3:7: cannot use generic type L without instantiation"},
      {"type L[T any] []T\nvar x L[int, string]",
       "t.go:3:7: too many type arguments for L: have 2, want 1"},
      {"func F[T ~int](x T) {}\nfunc main() { F(\"s\") }",
       "t.go:3:16: string does not satisfy interface { ~int } (string missing in ~int)"},
      {"type S interface{ String() string }\nfunc F[T S](x T) {}\nfunc main() { F(1) }",
       "t.go:4:16: int does not implement main.S (missing method String)"},
      {"func F[T comparable](x T) {}\nfunc main() { F([]int{}) }",
       "t.go:3:16: []int does not implement comparable"},
      {"func F[T any](x, y T) {}\nfunc main() { F(1, \"s\") }",
       "t.go:3:20: mismatched types untyped int and untyped string (cannot infer T)"},
      {"func F[T any](x, y T) {}\nfunc main() { F(1, true) }", "t.go:3:20: mismatched types"},
      {"func F[T any](x, y T) {}\nvar s string\nfunc main() { F(s, 1) }",
       "t.go:4:20: cannot use 1 (untyped int constant) as string value"},
      {"func F[T any](x []T) {}\nfunc main() { F([]int{}, 1) }", "t.go:3:16: too many arguments"},
      {"func F[T any]() { F[*T]() }\nfunc main() { F[int]() }", "t.go:2:24: instantiation cycle"},
      {"type T[P any] struct{ f *T[[]P] }\nvar x T[int]", "t.go:2:26: instantiation cycle"},
      {"func main() {\n type L[T any] []T\n}", "t.go:3:7: generic type cannot be declared"},
      {"func F[T any](x T) { undefined() }\nfunc main() { F(1) }",
       "t.go:2:22: undefined: undefined"},
      {"func main[T any]() {}", "t.go:2:6: func main must have no type parameters"},
      {"type N interface{ ~int | string }\nfunc F(n N) {}",
       "t.go:3:10: cannot use type main.N outside a type constraint"},
      {"var m map[comparable]int", "t.go:2:11: cannot use type comparable outside a type"},
      {"type L[T any] struct{}\nfunc (L[T]) M[U any]() {}",
       "t.go:3:13: methods cannot have type parameters"},
  };
  for (const auto& c : cases) {
    auto errs = Check({{"t.go", std::string("package main\n") + c.text + "\n"}});
    // Stops the test at the first case that reports no error, so the index below is never out of
    // range.
    ASSERT_FALSE(errs.empty()) << c.text;
    // rfind with position 0 matches only at the start, so this is a prefix test. Only the first
    // error is compared, and only as far as want goes.
    EXPECT_EQ(errs[0].rfind(c.want, 0), 0u) << c.text << "\n got: " << errs[0];
  }
}

// Inputs with self-referential types, mutual type cycles, self-referential constraints, wrong
// receiver parameter counts and recursively growing instantiations. Each must produce at least one
// error rather than crash or loop.
TEST(GenericsTest, HostileGenericInputNeverCrashes) {
  // Unlike the misuse cases, these texts carry their own package clause and are checked as
  // written.
  const char* texts[] = {
      "package main\ntype A[T any] A[T]\nvar x A[int]\n",
      "package main\ntype A[T any] B[T]\ntype B[T any] A[T]\nvar x A[int]\n",
      "package main\nfunc F[T interface{ *T }]() {}\nfunc main() { F() }\n",
      "package main\ntype L[T any] []T\nfunc (L[T, U]) M() {}\n",
      "package main\nfunc F[T any, U ~[]T](u U) {}\nfunc main() { F[int](nil); F(1) }\n",
      "package main\ntype X[T ~int | ~[]T] int\nvar x X[[]int]\n",
      "package main\nfunc F[T any](T) T { return F[[2]T](T{}) }\nvar _ = F(1)\n",
  };
  for (const char* text : texts) {
    auto errs = Check({{"t.go", text}});
    // Only the presence of an error is asserted, not its text, so any diagnostic satisfies the
    // case.
    EXPECT_FALSE(errs.empty()) << text;
  }
}

}  // namespace
}  // namespace drovo::interp
