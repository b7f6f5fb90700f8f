package sha512

import "crypto"

// The truncated sums copy the leading bytes out of the full sum (a pointer to a shorter array
// over the sum's slice is beyond the interpreter's typed memory).
func sumOf(function crypto.Hash, data []byte) [Size]byte {
	d := digest{function: function}
	d.Reset()
	d.Write(data)
	return d.checkSum()
}

func Sum384(data []byte) (sum384 [Size384]byte) {
	sum := sumOf(crypto.SHA384, data)
	copy(sum384[:], sum[:])
	return
}

func Sum512_224(data []byte) (sum224 [Size224]byte) {
	sum := sumOf(crypto.SHA512_224, data)
	copy(sum224[:], sum[:])
	return
}

func Sum512_256(data []byte) (sum256 [Size256]byte) {
	sum := sumOf(crypto.SHA512_256, data)
	copy(sum256[:], sum[:])
	return
}
