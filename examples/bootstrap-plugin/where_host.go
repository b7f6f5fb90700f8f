//go:build !drovo_plugin

package bootstrap

// Files constrained by the drovo_plugin tag are compiled only inside the container.
const evaluatedIn = "host"
