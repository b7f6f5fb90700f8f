//go:build drovo_plugin

package bootstrap

const evaluatedIn = "container"
