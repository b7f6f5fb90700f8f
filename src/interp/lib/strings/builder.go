package strings

// The toolchain's Builder reads its bytes as a string and checks for copies through pointer
// tricks the interpreter's typed memory does not allow; these are the same operations on
// ordinary values.

// String returns the accumulated string.
func (b *Builder) String() string { return string(b.buf) }

func (b *Builder) copyCheck() {
	if b.addr == nil {
		b.addr = b
	} else if b.addr != b {
		panic("strings: illegal use of non-zero Builder copied by value")
	}
}

// Clone returns a copy of s that shares no memory with it.
func Clone(s string) string {
	if len(s) == 0 {
		return ""
	}
	return string(append([]byte(nil), s...))
}
