// Packages math and sort.
#include <cmath>
#include <cstring>

#include "stdlib.h"

namespace drovo::interp {

namespace {

// Go source for package math: declarations without bodies are bound to the native functions
// registered in RegisterMath under the same names, and functions with bodies run as interpreted
// Go. Max puts +Inf ahead of NaN and, for two zeros, returns the positive one: Max(-0, +0) finds x
// == 0 && x == y, sees x's sign bit set and returns y, +0. Min mirrors this toward -Inf and -0,
// and IsNaN relies on NaN being unequal to itself.
const char* kMathSource = R"go(package math

const (
	E   = 2.71828182845904523536028747135266249775724709369995957496696763
	Pi  = 3.14159265358979323846264338327950288419716939937510582097494459
	Phi = 1.61803398874989484820458683436563811772030917980576286213544862

	Sqrt2   = 1.41421356237309504880168872420969807856967187537694807317667974
	SqrtE   = 1.64872127070012814684865078831548838258289215420013098536289880
	SqrtPi  = 1.77245385090551602729816748334114518279754945612238712821380779
	SqrtPhi = 1.27201964951406896425242246173749149171560804184009624861664038

	Ln2    = 0.693147180559945309417232121458176568075500134360255254120680009
	Log2E  = 1 / Ln2
	Ln10   = 2.30258509299404568401799145468436420760110148862877297603332790
	Log10E = 1 / Ln10

	MaxFloat32             = 0x1p127 * (1 + (1 - 0x1p-23))
	SmallestNonzeroFloat32 = 0x1p-126 * 0x1p-23
	MaxFloat64             = 0x1p1023 * (1 + (1 - 0x1p-52))
	SmallestNonzeroFloat64 = 0x1p-1022 * 0x1p-52

	MaxInt    = 1<<63 - 1
	MinInt    = -1 << 63
	MaxInt8   = 1<<7 - 1
	MinInt8   = -1 << 7
	MaxInt16  = 1<<15 - 1
	MinInt16  = -1 << 15
	MaxInt32  = 1<<31 - 1
	MinInt32  = -1 << 31
	MaxInt64  = 1<<63 - 1
	MinInt64  = -1 << 63
	MaxUint   = 1<<64 - 1
	MaxUint8  = 1<<8 - 1
	MaxUint16 = 1<<16 - 1
	MaxUint32 = 1<<32 - 1
	MaxUint64 = 1<<64 - 1
)

func Sqrt(x float64) float64
func Pow(x, y float64) float64
func Abs(x float64) float64
func Floor(x float64) float64
func Ceil(x float64) float64
func Trunc(x float64) float64
func Round(x float64) float64
func RoundToEven(x float64) float64
func Mod(x, y float64) float64
func Log(x float64) float64
func Log2(x float64) float64
func Log10(x float64) float64
func Log1p(x float64) float64
func Exp(x float64) float64
func Exp2(x float64) float64
func Expm1(x float64) float64
func Sin(x float64) float64
func Cos(x float64) float64
func Tan(x float64) float64
func Asin(x float64) float64
func Acos(x float64) float64
func Atan(x float64) float64
func Atan2(y, x float64) float64
func Sinh(x float64) float64
func Cosh(x float64) float64
func Tanh(x float64) float64
func Hypot(p, q float64) float64
func Cbrt(x float64) float64
func Copysign(f, sign float64) float64
func Float64bits(f float64) uint64
func Float64frombits(b uint64) float64
func Float32bits(f float32) uint32
func Float32frombits(b uint32) float32
func Inf(sign int) float64
func NaN() float64
func Remainder(x, y float64) float64
func Nextafter(x, y float64) float64
func Frexp(f float64) (frac float64, exp int)
func Ldexp(frac float64, exp int) float64
func Modf(f float64) (int float64, frac float64)

func IsNaN(f float64) (is bool) { return f != f }
func IsInf(f float64, sign int) bool {
	return sign >= 0 && f > MaxFloat64 || sign <= 0 && f < -MaxFloat64
}
func Signbit(x float64) bool { return Float64bits(x)&(1<<63) != 0 }
func Max(x, y float64) float64 {
	switch {
	case IsInf(x, 1) || IsInf(y, 1):
		return Inf(1)
	case IsNaN(x) || IsNaN(y):
		return NaN()
	case x == 0 && x == y:
		if Signbit(x) {
			return y
		}
		return x
	}
	if x > y {
		return x
	}
	return y
}
func Min(x, y float64) float64 {
	switch {
	case IsInf(x, -1) || IsInf(y, -1):
		return Inf(-1)
	case IsNaN(x) || IsNaN(y):
		return NaN()
	case x == 0 && x == y:
		if Signbit(x) {
			return x
		}
		return y
	}
	if x < y {
		return x
	}
	return y
}
func Dim(x, y float64) float64 {
	v := x - y
	if v <= 0 {
		return 0
	}
	return v
}
)go";

// Go source for package sort, interpreted apart from lenAny and swapAny. Sort uses insertion sort
// below 12 elements and heapsort otherwise, so it is not stable. Stable insertion-sorts blocks of
// 20, then merges neighbouring blocks in place with symMerge and rotate, doubling the block size
// each pass. Float64Slice.Less orders NaN before every other value. Search is a binary search
// returning the smallest index where f holds, or n when none does. Slice and its variants reach
// the slice inside the any through the native helpers.
const char* kSortSource = R"go(package sort

type Interface interface {
	Len() int
	Less(i, j int) bool
	Swap(i, j int)
}

func insertionSort(data Interface, a, b int) {
	for i := a + 1; i < b; i++ {
		for j := i; j > a && data.Less(j, j-1); j-- {
			data.Swap(j, j-1)
		}
	}
}

func siftDown(data Interface, lo, hi, first int) {
	root := lo
	for {
		child := 2*root + 1
		if child >= hi {
			return
		}
		if child+1 < hi && data.Less(first+child, first+child+1) {
			child++
		}
		if !data.Less(first+root, first+child) {
			return
		}
		data.Swap(first+root, first+child)
		root = child
	}
}

func heapSort(data Interface, a, b int) {
	first := a
	lo := 0
	hi := b - a
	for i := (hi - 1) / 2; i >= 0; i-- {
		siftDown(data, i, hi, first)
	}
	for i := hi - 1; i >= 0; i-- {
		data.Swap(first, first+i)
		siftDown(data, lo, i, first)
	}
}

func Sort(data Interface) {
	n := data.Len()
	if n < 12 {
		insertionSort(data, 0, n)
		return
	}
	heapSort(data, 0, n)
}

func Stable(data Interface) {
	n := data.Len()
	blockSize := 20
	a, b := 0, blockSize
	for b <= n {
		insertionSort(data, a, b)
		a = b
		b += blockSize
	}
	insertionSort(data, a, n)
	for blockSize < n {
		a, b = 0, 2*blockSize
		for b <= n {
			symMerge(data, a, a+blockSize, b)
			a = b
			b += 2 * blockSize
		}
		if m := a + blockSize; m < n {
			symMerge(data, a, m, n)
		}
		blockSize *= 2
	}
}

func symMerge(data Interface, a, m, b int) {
	if m-a == 1 {
		i := m
		j := b
		for i < j {
			h := int(uint(i+j) >> 1)
			if data.Less(h, a) {
				i = h + 1
			} else {
				j = h
			}
		}
		for k := a; k < i-1; k++ {
			data.Swap(k, k+1)
		}
		return
	}
	if b-m == 1 {
		i := a
		j := m
		for i < j {
			h := int(uint(i+j) >> 1)
			if !data.Less(m, h) {
				i = h + 1
			} else {
				j = h
			}
		}
		for k := m; k > i; k-- {
			data.Swap(k, k-1)
		}
		return
	}
	mid := int(uint(a+b) >> 1)
	n := mid + m
	var start, r int
	if m > mid {
		start = n - b
		r = mid
	} else {
		start = a
		r = m
	}
	p := n - 1
	for start < r {
		c := int(uint(start+r) >> 1)
		if !data.Less(p-c, c) {
			start = c + 1
		} else {
			r = c
		}
	}
	end := n - start
	if start < m && m < end {
		rotate(data, start, m, end)
	}
	if a < start && start < mid {
		symMerge(data, a, start, mid)
	}
	if mid < end && end < b {
		symMerge(data, mid, end, b)
	}
}

func swapRange(data Interface, a, b, n int) {
	for i := 0; i < n; i++ {
		data.Swap(a+i, b+i)
	}
}

func rotate(data Interface, a, m, b int) {
	i := m - a
	j := b - m
	for i != j {
		if i > j {
			swapRange(data, m-i, m, j)
			i -= j
		} else {
			swapRange(data, m-i, m+j-i, i)
			j -= i
		}
	}
	swapRange(data, m-i, m, i)
}

func IsSorted(data Interface) bool {
	n := data.Len()
	for i := n - 1; i > 0; i-- {
		if data.Less(i, i-1) {
			return false
		}
	}
	return true
}

type reverse struct{ Interface }

func (r reverse) Less(i, j int) bool { return r.Interface.Less(j, i) }
func Reverse(data Interface) Interface { return &reverse{data} }

type IntSlice []int

func (x IntSlice) Len() int           { return len(x) }
func (x IntSlice) Less(i, j int) bool { return x[i] < x[j] }
func (x IntSlice) Swap(i, j int)      { x[i], x[j] = x[j], x[i] }
func (x IntSlice) Sort()              { Sort(x) }

type Float64Slice []float64

func (x Float64Slice) Len() int           { return len(x) }
func (x Float64Slice) Less(i, j int) bool { return x[i] < x[j] || (x[i] != x[i] && x[j] == x[j]) }
func (x Float64Slice) Swap(i, j int)      { x[i], x[j] = x[j], x[i] }
func (x Float64Slice) Sort()              { Sort(x) }

type StringSlice []string

func (x StringSlice) Len() int           { return len(x) }
func (x StringSlice) Less(i, j int) bool { return x[i] < x[j] }
func (x StringSlice) Swap(i, j int)      { x[i], x[j] = x[j], x[i] }
func (x StringSlice) Sort()              { Sort(x) }

func Ints(x []int)         { Sort(IntSlice(x)) }
func Float64s(x []float64) { Sort(Float64Slice(x)) }
func Strings(x []string)   { Sort(StringSlice(x)) }
func IntsAreSorted(x []int) bool       { return IsSorted(IntSlice(x)) }
func StringsAreSorted(x []string) bool { return IsSorted(StringSlice(x)) }

type funcSorter struct {
	x    any
	n    int
	less func(i, j int) bool
}

func (f *funcSorter) Len() int           { return f.n }
func (f *funcSorter) Less(i, j int) bool { return f.less(i, j) }
func (f *funcSorter) Swap(i, j int)      { swapAny(f.x, i, j) }

func Slice(x any, less func(i, j int) bool) {
	Sort(&funcSorter{x, lenAny(x), less})
}

func SliceStable(x any, less func(i, j int) bool) {
	Stable(&funcSorter{x, lenAny(x), less})
}

func SliceIsSorted(x any, less func(i, j int) bool) bool {
	return IsSorted(&funcSorter{x, lenAny(x), less})
}

func Search(n int, f func(int) bool) int {
	i, j := 0, n
	for i < j {
		h := int(uint(i+j) >> 1)
		if !f(h) {
			i = h + 1
		} else {
			j = h
		}
	}
	return i
}

func SearchInts(a []int, x int) int {
	return Search(len(a), func(i int) bool { return a[i] >= x })
}

func SearchStrings(a []string, x string) int {
	return Search(len(a), func(i int) bool { return a[i] >= x })
}

func lenAny(x any) int
func swapAny(x any, i, j int)
)go";

// Native calling convention: arguments arrive in a and results are written to r, with float64
// arguments read from a.f.
template <double (*F)(double)>
void Unary(Thread&, Value* a, Value* r) {
  r[0] = Value::Float(F(a[0].a.f));
}
template <double (*F)(double, double)>
void BinaryF(Thread&, Value* a, Value* r) {
  r[0] = Value::Float(F(a[0].a.f, a[1].a.f));
}
// Plain double functions give the templates one fixed address each; the std functions are
// overloaded, and taking a standard library function's address is not guaranteed to work.
double Sqrt(double x) { return std::sqrt(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Abs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Trunc(double x) { return std::trunc(x); }
// std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
double Round(double x) { return std::round(x); }
// nearbyint follows the current rounding mode; under the default round-to-nearest-even, 2.5 gives
// 2 and 3.5 gives 4.
double RoundEven(double x) { return std::nearbyint(x); }
// fmod keeps the sign of x, so Mod(-7, 3) is -1; Remainder rounds the quotient to nearest instead,
// so Remainder(7, 3) is 1 and Remainder(8, 3) is -1.
double Mod(double x, double y) { return std::fmod(x, y); }
double Log(double x) { return std::log(x); }
double Log2(double x) { return std::log2(x); }
double Log10(double x) { return std::log10(x); }
double Log1p(double x) { return std::log1p(x); }
double Exp(double x) { return std::exp(x); }
double Exp2(double x) { return std::exp2(x); }
double Expm1(double x) { return std::expm1(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Hypot(double x, double y) { return std::hypot(x, y); }
double Cbrt(double x) { return std::cbrt(x); }
double Copysign(double x, double y) { return std::copysign(x, y); }
double Remainder(double x, double y) { return std::remainder(x, y); }
double Nextafter(double x, double y) { return std::nextafter(x, y); }

void F64Bits(Thread&, Value* a, Value* r) {
  uint64_t b;
  // memcpy reinterprets the bits without converting; stored as int64 in a.i, the same 64 bits read
  // back as uint64 through a.u.
  std::memcpy(&b, &a[0].a.f, 8);
  r[0] = Value::Int(static_cast<int64_t>(b));
}
void F64From(Thread&, Value* a, Value* r) {
  double d;
  std::memcpy(&d, &a[0].a.u, 8);
  r[0] = Value::Float(d);
}
void F32Bits(Thread&, Value* a, Value* r) {
  // The value is narrowed to float first and its 4 bytes are zero-extended into the result: 1.0
  // gives 0x3F800000.
  float f = static_cast<float>(a[0].a.f);
  uint32_t b;
  std::memcpy(&b, &f, 4);
  r[0] = Value::Int(b);
}
void F32From(Thread&, Value* a, Value* r) {
  // Only the low 32 bits are used, and widening the float to double is exact.
  uint32_t b = static_cast<uint32_t>(a[0].a.u);
  float f;
  std::memcpy(&f, &b, 4);
  r[0] = Value::Float(f);
}
// A sign of 0 counts as positive, so Inf(0) is +Inf.
void Inf(Thread&, Value* a, Value* r) { r[0] = Value::Float(a[0].a.i >= 0 ? HUGE_VAL : -HUGE_VAL); }
void NaN(Thread&, Value*, Value* r) { r[0] = Value::Float(std::nan("")); }
void Frexp(Thread&, Value* a, Value* r) {
  int e = 0;
  // frexp splits f into a fraction with magnitude in [0.5, 1) and a power of two: 8 gives 0.5 and
  // 4, and 0 gives 0 and 0.
  double f = std::frexp(a[0].a.f, &e);
  r[0] = Value::Float(f);
  r[1] = Value::Int(e);
}
void Ldexp(Thread&, Value* a, Value* r) {
  r[0] = Value::Float(std::ldexp(a[0].a.f, static_cast<int>(a[1].a.i)));
}
void Modf(Thread&, Value* a, Value* r) {
  double ip = 0;
  // std::modf returns the fraction and stores the integer part, while Go's Modf returns the
  // integer part first: -3.5 gives -3 and -0.5.
  double fr = std::modf(a[0].a.f, &ip);
  r[0] = Value::Float(ip);
  r[1] = Value::Float(fr);
}

void LenAny(Thread&, Value* a, Value* r) {
  // The argument is an any holding a slice; Unbox yields the slice Value, whose length sits in the
  // low 32 bits of b.i.
  const Value& s = Unbox(a[0]);
  r[0] = Value::Int(SliceLen(s));
}
void SwapAny(Thread& th, Value* a, Value*) {
  const Value& s = Unbox(a[0]);
  int64_t i = a[1].a.i, j = a[2].a.i, n = SliceLen(s);
  // Both indexes are checked against the length before any swap; the message names i when it is at
  // or past n and j otherwise.
  if (i < 0 || j < 0 || i >= n || j >= n)
    th.RuntimeError("index out of range [" + std::to_string(i >= n ? i : j) + "] with length " +
                    std::to_string(n));
  // SliceData already adds the slice's offset, so i and j count from the slice start; std::swap
  // moves the two Values, so no reference counts change.
  std::swap(SliceData(s)[i], SliceData(s)[j]);
}

}  // namespace

void RegisterMath() {
  // Each name must match a body-less declaration in kMathSource; these functions run natively
  // while the rest of the package is interpreted.
  RegisterNativePackage({"math",
                         kMathSource,
                         {{"Sqrt", {Unary<Sqrt>}},
                          {"Pow", {BinaryF<Pow>}},
                          {"Abs", {Unary<Abs>}},
                          {"Floor", {Unary<Floor>}},
                          {"Ceil", {Unary<Ceil>}},
                          {"Trunc", {Unary<Trunc>}},
                          {"Round", {Unary<Round>}},
                          {"RoundToEven", {Unary<RoundEven>}},
                          {"Mod", {BinaryF<Mod>}},
                          {"Log", {Unary<Log>}},
                          {"Log2", {Unary<Log2>}},
                          {"Log10", {Unary<Log10>}},
                          {"Log1p", {Unary<Log1p>}},
                          {"Exp", {Unary<Exp>}},
                          {"Exp2", {Unary<Exp2>}},
                          {"Expm1", {Unary<Expm1>}},
                          {"Sin", {Unary<Sin>}},
                          {"Cos", {Unary<Cos>}},
                          {"Tan", {Unary<Tan>}},
                          {"Asin", {Unary<Asin>}},
                          {"Acos", {Unary<Acos>}},
                          {"Atan", {Unary<Atan>}},
                          {"Atan2", {BinaryF<Atan2>}},
                          {"Sinh", {Unary<Sinh>}},
                          {"Cosh", {Unary<Cosh>}},
                          {"Tanh", {Unary<Tanh>}},
                          {"Hypot", {BinaryF<Hypot>}},
                          {"Cbrt", {Unary<Cbrt>}},
                          {"Copysign", {BinaryF<Copysign>}},
                          {"Remainder", {BinaryF<Remainder>}},
                          {"Nextafter", {BinaryF<Nextafter>}},
                          {"Float64bits", {F64Bits}},
                          {"Float64frombits", {F64From}},
                          {"Float32bits", {F32Bits}},
                          {"Float32frombits", {F32From}},
                          {"Inf", {Inf}},
                          {"NaN", {NaN}},
                          {"Frexp", {Frexp}},
                          {"Ldexp", {Ldexp}},
                          {"Modf", {Modf}}}});
  // Package sort is nearly all Go; only the two helpers that reach into a slice held in an any are
  // native.
  RegisterNativePackage({"sort", kSortSource, {{"lenAny", {LenAny}}, {"swapAny", {SwapAny}}}});
}

}  // namespace drovo::interp
