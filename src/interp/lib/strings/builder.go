package strings

// The toolchain's Builder reads its bytes as a string and checks for copies through pointer
// tricks the interpreter's typed memory does not allow; these are the same operations on
// ordinary values, without the copy check.

// String returns the accumulated string.
func (b *Builder) String() string { return string(b.buf) }

// copyCheck does nothing here: recording the Builder's own address in it would make a reference
// cycle, which the interpreter's reference counts never free (every Builder would leak). The
// check only diagnoses misuse; a copied Builder is memory-safe here.
func (b *Builder) copyCheck() {}

// Clone returns a copy of s that shares no memory with it.
func Clone(s string) string {
	if len(s) == 0 {
		return ""
	}
	return string(append([]byte(nil), s...))
}
