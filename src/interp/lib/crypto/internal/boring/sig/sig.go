package sig

// The markers the linker looks for in a binary; nothing to mark in an interpreted program.

func BoringCrypto()   {}
func FIPSOnly()       {}
func StandardCrypto() {}
