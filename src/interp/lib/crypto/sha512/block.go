package sha512

// The portable block function in place of the assembly one.
func block(dig *digest, p []byte) { blockGeneric(dig, p) }
