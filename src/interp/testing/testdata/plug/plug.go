// Package plug is a plugin-shaped package: a local package, a vendored one, and a file that
// only the drovo_plugin tag selects.
package plug

import (
	"example.org/dep"
	"example.org/plug/local"
)

var Registered string

func init() { Registered = local.Name() + "+" + dep.Name() + Registered }
