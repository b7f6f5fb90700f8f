//go:build drovo_plugin

package plug

var _ = func() int { Registered += "+tagged"; return 0 }()
