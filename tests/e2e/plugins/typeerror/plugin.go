// A bootstrap plugin that does not type-check: loading it must fail before anything runs.
package typeerror

import (
	"drovo.io/drovo/pkg/config"
	"drovo.io/drovo/pkg/plugin"
)

func init() {
	plugin.RegisterBootstrap(plugin.BootstrapPlugin{
		Config: func() config.PluginConfig {
			var retries int = "three"
			return config.PluginConfig{ID: "broken", Config: &retries}
		},
	})
}
