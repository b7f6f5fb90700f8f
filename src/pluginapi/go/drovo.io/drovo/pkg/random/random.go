// Package random makes random texts for plugins (passwords, tokens).
package random

// String returns n characters drawn independently and uniformly from A-Z, a-z and 0-9 with the
// system's cryptographic random source; n <= 0 gives "".
func String(n int) (string, error)
