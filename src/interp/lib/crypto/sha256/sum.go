package sha256

// Sum224 copies the leading bytes out of the full sum (a pointer to a shorter array over the
// sum's slice is beyond the interpreter's typed memory).
func Sum224(data []byte) (sum224 [Size224]byte) {
	d := digest{is224: true}
	d.Reset()
	d.Write(data)
	sum := d.checkSum()
	copy(sum224[:], sum[:])
	return
}
