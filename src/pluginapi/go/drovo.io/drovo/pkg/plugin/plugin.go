// Package plugin is the contract between the tool and plugin code: the two records of callbacks
// a plugin registers while it is evaluated, and the names of the deployment subcommands.
//
// A callback reports failure through the bootstrap object it is given or by panicking; the
// deployment actions turn a panic into the command's error.
package plugin

import (
	"fmt"

	"drovo.io/drovo/cli"
	"drovo.io/drovo/pkg/cluster"
	"drovo.io/drovo/pkg/config"
)

const (
	UpCommand      = "up"
	DestroyCommand = "destroy"
	RefreshCommand = "refresh"
	PreviewCommand = "preview"
	InfoCommand    = "info"
)

// ProvisionerPlugin is the record a provisioner plugin registers. Provision, Config and State
// are required.
type ProvisionerPlugin struct {
	Provision func(*cli.Context, *cluster.Bootstrap)
	Config    func() config.PluginConfig
	State     func() any
	ShellExec func(*cli.Context, *cluster.Bootstrap)
}

// BootstrapPlugin is the record the bootstrap plugin registers. Bootstrap, Config and State are
// required.
type BootstrapPlugin struct {
	InitProvisioning func(*cli.Context, *cluster.Bootstrap)
	Bootstrap        func(*cli.Context, *cluster.Bootstrap)
	Config           func() config.PluginConfig
	State            func() any
	ShellExec        func(*cli.Context, *cluster.Bootstrap)
}

// The records registered by this interpreter instance, for the getters.
var (
	bootstrapPlugin    BootstrapPlugin
	provisionerPlugins []ProvisionerPlugin
)

// RegisterProvisioner appends the record to the tool's registry; registering twice lists it
// twice.
func RegisterProvisioner(p ProvisionerPlugin) {
	provisionerPlugins = append(provisionerPlugins, p)
	registerProvisioner(p.Provision, p.Config, p.State, p.ShellExec)
}

// RegisterBootstrap stores the record when no bootstrap plugin registered before in this
// process; later calls are ignored.
func RegisterBootstrap(p BootstrapPlugin) {
	if registerBootstrap(p.InitProvisioning, p.Bootstrap, p.Config, p.State, p.ShellExec) {
		bootstrapPlugin = p
	}
}

// GetProvisionerPlugins returns the provisioner records this plugin's instance registered, in
// registration order. Plugins of other images live in other instances and are not listed.
func GetProvisionerPlugins() []ProvisionerPlugin { return provisionerPlugins }

// GetBootstrapPlugin returns the bootstrap record when this instance registered it; otherwise a
// record without callbacks.
func GetBootstrapPlugin() BootstrapPlugin { return bootstrapPlugin }

func registerProvisioner(provision func(*cli.Context, *cluster.Bootstrap),
	config func() config.PluginConfig, state func() any,
	shellExec func(*cli.Context, *cluster.Bootstrap))

// registerBootstrap reports whether the record was stored.
func registerBootstrap(initProvisioning, bootstrap func(*cli.Context, *cluster.Bootstrap),
	config func() config.PluginConfig, state func() any,
	shellExec func(*cli.Context, *cluster.Bootstrap)) bool

// callCommand runs a command callback for the tool; a panic comes back as its text.
func callCommand(fn func(*cli.Context, *cluster.Bootstrap), c *cli.Context, b *cluster.Bootstrap) (text string, panicked bool) {
	defer func() {
		if r := recover(); r != nil {
			text, panicked = fmt.Sprint(r), true
		}
	}()
	fn(c, b)
	return "", false
}

// callConfig runs a configuration callback and hands the tool its parts; a panic comes back as
// its text.
func callConfig(fn func() config.PluginConfig) (c config.PluginConfig, cfg any, mounts []config.ContainerMounts, hasBeforeSave bool, text string, panicked bool) {
	defer func() {
		if r := recover(); r != nil {
			text, panicked = fmt.Sprint(r), true
		}
	}()
	c = fn()
	return c, c.Config, c.ContainerMounts, c.BeforeSave != nil, "", false
}

// callState runs a state callback; a panic comes back as its text.
func callState(fn func() any) (state any, text string, panicked bool) {
	defer func() {
		if r := recover(); r != nil {
			text, panicked = fmt.Sprint(r), true
		}
	}()
	return fn(), "", false
}

// callBeforeSave runs a configuration's BeforeSave hook on the configuration the tool is about
// to write, which the tool copies in and back.
func callBeforeSave(c config.PluginConfig, d *config.DrovoConfig) (text string, failed bool) {
	defer func() {
		if r := recover(); r != nil {
			text, failed = fmt.Sprint(r), true
		}
	}()
	if err := c.BeforeSave(d); err != nil {
		return err.Error(), true
	}
	return "", false
}
