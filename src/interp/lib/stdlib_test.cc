// Standard-library packages run end to end: each row is a Go program run in a child process
// (a program runs once per process) whose output must be Go 1.19's.
#include <gtest/gtest.h>

#include "testing/go_cases.h"

namespace drovo::interp {
namespace {

// Rows follow Go's own layout and library rules, so their expectations can be checked by hand. In
// the unsafe row, U puts A at 0 and pads to 8 for the int64 B. C goes at 16, and the size rounds
// up to 24 for 8-byte alignment. E's promoted C lies 8 bytes into E plus 16 into U, which gives
// 24. In HeapOrder, Init orders {5, 1, 4} as a min-heap and Push adds 0, so three Pops yield 0 1 4
// and leave 5 behind.
const std::vector<GoCase> kCases = {
    {"ReflectTypesAndValues",
     R"go(package main

import (
	"fmt"
	"reflect"
)

type T struct {
	A int `json:"a,omitempty"`
	b string
	S []int
}

func (t T) Get() int    { return t.A }
func (t *T) Set(v int)  { t.A = v }

func main() {
	t := T{A: 1, b: "x", S: []int{1, 2}}
	ty := reflect.TypeOf(t)
	fmt.Println(ty, ty.Kind(), ty.NumField(), ty.Field(0).Tag.Get("json"), ty.Field(1).PkgPath)
	fmt.Println(ty.NumMethod(), reflect.TypeOf(&t).NumMethod(), reflect.TypeOf(&t).Method(1).Name)
	v := reflect.ValueOf(&t).Elem()
	v.Field(0).SetInt(42)
	fmt.Println(t.A, v.Field(0).CanSet(), v.Field(1).CanSet(), v.Field(2).Len())
	out := reflect.ValueOf(&t).MethodByName("Get").Call(nil)
	fmt.Println(out[0].Int(), out[0])
	reflect.ValueOf(&t).MethodByName("Set").Call([]reflect.Value{reflect.ValueOf(7)})
	fmt.Println(t.A)
	m := map[string]int{"k": 1}
	reflect.ValueOf(m).SetMapIndex(reflect.ValueOf("j"), reflect.ValueOf(2))
	fmt.Println(len(m), m["j"], reflect.DeepEqual(m, map[string]int{"k": 1, "j": 2}))
	fmt.Println(reflect.DeepEqual([]int{1}, []int{2}), reflect.DeepEqual(nil, nil))
	f := reflect.MakeFunc(reflect.TypeOf(func(int) int { return 0 }),
		func(in []reflect.Value) []reflect.Value {
			return []reflect.Value{reflect.ValueOf(int(in[0].Int() * 2))}
		}).Interface().(func(int) int)
	fmt.Println(f(21), reflect.PtrTo(ty), reflect.SliceOf(ty) == reflect.TypeOf([]T{}))
	defer func() { fmt.Println("recovered:", recover()) }()
	reflect.ValueOf(t).Field(0).SetInt(1)
}
)go",
     "main.T struct 3 a,omitempty main\n"
     "1 2 Set\n"
     "42 true false 2\n"
     "42 42\n"
     "7\n"
     "2 2 true\n"
     "false true\n"
     "42 *main.T true\n"
     "recovered: reflect: reflect.Value.SetInt using unaddressable value\n"},
    // Go reinterprets the memory; the interpreter refuses (typed memory).
    {"UnsafeLayoutAndRefusedReinterpretation",
     R"go(package main

import (
	"fmt"
	"unsafe"
)

type U struct {
	A byte
	B int64
	C int32
}
type E struct {
	X byte
	U
}

func main() {
	var u U
	var e E
	fmt.Println(unsafe.Sizeof(u), unsafe.Alignof(u), unsafe.Offsetof(u.C), unsafe.Offsetof(e.C))
	x := int64(-1)
	p := (*uint64)(unsafe.Pointer(&x))
	fmt.Println(*p)
	s := "text"
	defer func() { fmt.Println(recover()) }()
	_ = *(*[2]int)(unsafe.Pointer(&s))
}
)go",
     "24 8 16 24\n"
     "18446744073709551615\n"
     "runtime error: unsafe.Pointer conversion from *string to *[2]int is not supported "
     "(the interpreter keeps typed memory)\n",
     false},
    {"BinaryByteOrders",
     R"go(package main

import (
	"encoding/binary"
	"fmt"
)

func main() {
	b := make([]byte, 8)
	binary.BigEndian.PutUint32(b, 0x01020304)
	binary.LittleEndian.PutUint16(b[4:], 0x0506)
	fmt.Println(b, binary.LittleEndian.Uint32(b), binary.BigEndian.Uint64(b))
}
)go",
     "[1 2 3 4 6 5 0 0] 67305985 72623859807092736\n"},
    {"FmtComplexPrefixesAndToolchainMath",
     R"go(package main

import (
	"fmt"
	"math"
)

func main() {
	c := complex(110.7, 22.5)
	var c64 complex64 = complex(1.1, -2.25)
	fmt.Printf("%v %g %.2f %e %8.1f|%-12.2f|%+.1f\n", c, c, c, c, c, c, c)
	fmt.Printf("%v %.3g %d %s 100%%\n", c64, c64, c, c)
	fmt.Println(fmt.Sprintf("%x %v", 255, struct{ C complex64 }{2}))
	var p *int
	fmt.Printf("%#04x %#04x %p %v\n", uint16(1000), 2000, p, p)
	fmt.Printf("%.4f %.4f %.4f %v %.6f %.6f\n", math.Acosh(2), math.Asinh(1), math.Atanh(0.5), math.Pow10(3), math.Erf(0.5), math.Gamma(4.5))
	s, co := math.Sincos(math.Pi / 2)
	fmt.Println(s, co, math.Ilogb(1024), math.FMA(2, 3, 4))
}

type C complex128

func (c C) String() string { return "C!" }

func init() { fmt.Printf("%v %s %.1f\n", C(1), C(2), C(3)) }
)go",
     R"want(C! C! (3.0+0.0i)
(110.7+22.5i) (110.7+22.5i) (110.70+22.50i) (1.107000e+02+2.250000e+01i) (   110.7   +22.5i)|(110.70      +22.50      i)|(+110.7+22.5i)
(1.1-2.25i) (1.1-2.25i) %!d(complex128=(110.7+22.5i)) %!s(complex128=(110.7+22.5i)) 100%
ff {(2+0i)}
0x03e8 0x07d0 0x0 <nil>
1.3170 0.8814 0.5493 1000 0.520500 11.631728
1 6.123233995736757e-17 10 10
)want"},
    {"FmtFormatterOperands",
     R"go(package main

import (
	"fmt"
	"math/big"
)

type F struct{ name string }

func (f F) Format(s fmt.State, verb rune) {
	w, wok := s.Width()
	p, pok := s.Precision()
	fmt.Fprintf(s, "<%s %c", f.name, verb)
	if wok {
		fmt.Fprintf(s, " w=%d", w)
	}
	if pok {
		fmt.Fprintf(s, " p=%d", p)
	}
	for _, c := range "+-# 0" {
		if s.Flag(int(c)) {
			fmt.Fprintf(s, " %c", c)
		}
	}
	s.Write([]byte(">"))
}

type P struct{}

func (P) Format(fmt.State, rune) { panic("boom") }

func main() {
	fmt.Printf("%v|%+8.3x|%-#05d|%*.*q|%T|%d%%\n", F{"a"}, F{"b"}, F{"c"}, 4, 2, F{"d"}, F{"e"}, 7)
	fmt.Printf("[%*d] [%-*d]\n", 5, 42, 3, 7)
	x, _ := new(big.Int).SetString("123456789012345678901234567890", 10)
	var nilInt *big.Int
	fmt.Printf("%d %x %40d %v %s\n", x, x, x, nilInt, P{})
	f := big.NewFloat(2.5)
	fmt.Printf("%*g|%.3f|%10.2e\n", 6, f, f, f)
	fmt.Print("s", F{"p"}, 1, 2, "t", x, "\n")
	fmt.Println(F{"q"}, x, "u")
	fmt.Println(fmt.Sprint(x, x), fmt.Errorf("wrapped %v: %w", x, fmt.Errorf("inner")))
}
)go",
     R"want(<a v>|<b x w=8 p=3 +>|<c d w=5 - #>|<d q w=4 p=2>|main.F|7%
[   42] [7  ]
123456789012345678901234567890 18ee90ff6c373e0ee4e3f0ad2           123456789012345678901234567890 <nil> %!s(PANIC=Format method: boom)
   2.5|2.500|  2.50e+00
s<p v> 1 2t123456789012345678901234567890
<q v> 123456789012345678901234567890 u
123456789012345678901234567890 123456789012345678901234567890 wrapped 123456789012345678901234567890: inner
)want"},
    {"HeapOrder",
     R"go(package main

import (
	"container/heap"
	"fmt"
)

type h []int

func (x h) Len() int           { return len(x) }
func (x h) Less(i, j int) bool { return x[i] < x[j] }
func (x h) Swap(i, j int)      { x[i], x[j] = x[j], x[i] }
func (x *h) Push(v any)        { *x = append(*x, v.(int)) }
func (x *h) Pop() any          { o := *x; v := o[len(o)-1]; *x = o[:len(o)-1]; return v }

func main() {
	q := &h{5, 1, 4}
	heap.Init(q)
	heap.Push(q, 0)
	fmt.Println(heap.Pop(q), heap.Pop(q), heap.Pop(q))
}
)go",
     "0 1 4\n"},
    {"RandDeterministicPerSeed",
     R"go(package main

import (
	"fmt"
	"math/rand"
)

func main() {
	r1, r2 := rand.New(rand.NewSource(3)), rand.New(rand.NewSource(3))
	ok := true
	for i := 0; i < 1000; i++ {
		a := r1.Intn(10)
		ok = ok && a == r2.Intn(10) && a >= 0 && a < 10
	}
	fmt.Println(ok, len(rand.Perm(5)))
}
)go",
     "true 5\n"},
    {"SelectIntoInterfaceAndBlankFields",
     R"go(package main

import "fmt"

func main() {
	var v any
	c := make(chan int, 1)
	c <- 3
	select {
	case v = <-c:
	}
	fmt.Println(v, struct{ a, _, c int }{1, 2, 3})
}
)go",
     "3 {1 0 3}\n"},
    {"NegativeShiftPanics",
     R"go(package main

import "fmt"

func main() {
	n := -1
	defer func() { fmt.Println(recover()) }()
	_ = 1 << n
}
)go",
     "runtime error: negative shift amount\n"},
};

// Empty parameterised fixture. Each GoCase in kCases becomes a separate test, so rows pass or fail
// on their own. In NegativeShiftPanics the shift count is a variable, so the check happens at run
// time and the recovered value prints as Go's runtime error text. In
// SelectIntoInterfaceAndBlankFields, the blank field's initialiser 2 is dropped, so it prints as
// 0.
class StdlibTest : public testing::TestWithParam<GoCase> {};

// The table and the current row both go to CheckGoCase. The program and the expected text under
// test come from GetParam().
TEST_P(StdlibTest, PrintsWhatGoPrints) { CheckGoCase(kCases, GetParam()); }

// Instances take their row's name, for example Rows/StdlibTest.PrintsWhatGoPrints/HeapOrder.
// googletest requires these names to be unique and made only of ASCII letters, digits and
// underscores, so added rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Rows, StdlibTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace drovo::interp
