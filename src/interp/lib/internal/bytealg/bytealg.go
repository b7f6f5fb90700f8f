// Package bytealg holds the byte-search kernels library packages call. The toolchain's version
// is assembly bound to the run time; the interpreter's is plain loops.
package bytealg

// MaxLen is the longest pattern Index handles; it has no limit here.
const MaxLen = 1 << 30

// MaxBruteForce is the pattern length below which callers search naively.
const MaxBruteForce = 64

// The string kernels are natives (bytealg.cc); the []byte ones are loops over the interpreter's
// byte slices.

func IndexByteString(s string, c byte) int
func IndexString(a, b string) int
func CountString(s string, c byte) int
func LastIndexByteString(s string, c byte) int

func IndexByte(b []byte, c byte) int {
	for i, x := range b {
		if x == c {
			return i
		}
	}
	return -1
}

func LastIndexByte(s []byte, c byte) int {
	for i := len(s) - 1; i >= 0; i-- {
		if s[i] == c {
			return i
		}
	}
	return -1
}

func Count(b []byte, c byte) int {
	n := 0
	for _, x := range b {
		if x == c {
			n++
		}
	}
	return n
}

func Equal(a, b []byte) bool { return string(a) == string(b) }

func Compare(a, b []byte) int {
	switch x, y := string(a), string(b); {
	case x < y:
		return -1
	case x > y:
		return 1
	}
	return 0
}

func Index(a, b []byte) int { return IndexString(string(a), string(b)) }

// Cutover is how many mismatches a naive search tolerates before switching to a better one.
func Cutover(n int) int { return (n + 16) / 8 }

// MakeNoZero returns a byte slice of length and capacity n.
func MakeNoZero(n int) []byte { return make([]byte, n) }

// PrimeRK is the multiplier of the Rabin-Karp rolling hash the searches below and the library's
// LastIndex share.
const PrimeRK = 16777619

// IndexRabinKarp is where sep first occurs in s (-1 if nowhere).
func IndexRabinKarp(s, sep string) int { return IndexString(s, sep) }

// IndexRabinKarpBytes is IndexRabinKarp on byte slices.
func IndexRabinKarpBytes(s, sep []byte) int { return Index(s, sep) }

// HashStrRev is the rolling hash of sep read backwards, and PrimeRK to the power len(sep), as
// a backward Rabin-Karp search over s needs them.
func HashStrRev(sep string) (uint32, uint32) {
	var h uint32
	for i := len(sep) - 1; i >= 0; i-- {
		h = h*PrimeRK + uint32(sep[i])
	}
	pow := uint32(1)
	for i := 0; i < len(sep); i++ {
		pow *= PrimeRK
	}
	return h, pow
}

// HashStrRevBytes is HashStrRev on a byte slice.
func HashStrRevBytes(sep []byte) (uint32, uint32) { return HashStrRev(string(sep)) }
