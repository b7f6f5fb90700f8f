// Package bytealg holds the byte-search kernels library packages call. The toolchain's version
// is assembly bound to the run time; the interpreter's is plain loops.
package bytealg

// MaxLen is the longest pattern Index handles; it has no limit here.
const MaxLen = 1 << 30

// MaxBruteForce is the pattern length below which callers search naively.
const MaxBruteForce = 64

func IndexByte(b []byte, c byte) int {
	for i, x := range b {
		if x == c {
			return i
		}
	}
	return -1
}

func IndexByteString(s string, c byte) int {
	for i := 0; i < len(s); i++ {
		if s[i] == c {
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

func LastIndexByteString(s string, c byte) int {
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

func CountString(s string, c byte) int {
	n := 0
	for i := 0; i < len(s); i++ {
		if s[i] == c {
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

func IndexString(a, b string) int {
	for i := 0; i+len(b) <= len(a); i++ {
		if a[i:i+len(b)] == b {
			return i
		}
	}
	return -1
}

// Cutover is how many mismatches a naive search tolerates before switching to a better one.
func Cutover(n int) int { return (n + 16) / 8 }

// MakeNoZero returns a byte slice of length and capacity n.
func MakeNoZero(n int) []byte { return make([]byte, n) }
