// Package textutil is a small dependency of the demo plugin, vendored as go mod vendor does.
package textutil

import "strings"

// Banner frames a line of text for a message of the day.
func Banner(text string) string {
	line := strings.Repeat("=", len(text)+4)
	return line + "\n| " + text + " |\n" + line + "\n"
}
