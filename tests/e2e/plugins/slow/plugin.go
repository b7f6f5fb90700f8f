// A bootstrap plugin for the end-to-end tests: a quick step on every node, then a slow one that
// an interruption catches while it runs. An exit function leaves a note in the environment.
package slow

import (
	"context"
	"fmt"
	"os"
	"path/filepath"

	"drovo.io/drovo/cli"
	"drovo.io/drovo/pkg/cluster"
	"drovo.io/drovo/pkg/config"
	"drovo.io/drovo/pkg/drovofs"
	"drovo.io/drovo/pkg/plugin"
	"drovo.io/drovo/pkg/sshclient"
)

type Settings struct {
	// Seconds the slow step takes on each node.
	Pause int    `yaml:"pause" assert:"value >= 0" assertError:"pause must not be negative"`
	Label string `yaml:"label"`
}

type Record struct {
	Runs int `json:"runs"`
}

var (
	settings = &Settings{Pause: 1}
	record   = &Record{}
)

func init() {
	plugin.RegisterBootstrap(plugin.BootstrapPlugin{
		Config: func() config.PluginConfig {
			return config.PluginConfig{
				ID: "slow",
				Annotations: map[string]string{
					config.EnableSSHAnnotation: "true",
					config.NodeRolesAnnotation: "master,worker",
				},
				Config: settings,
			}
		},
		State:     func() any { return record },
		Bootstrap: bootstrap,
	})
}

func bootstrap(c *cli.Context, b *cluster.Bootstrap) {
	if c.Command.Name != plugin.UpCommand {
		panic(fmt.Sprintf("the slow plugin does not implement %q", c.Command.Name))
	}
	record.Runs++
	b.RunOnExit(func(err error) error {
		note := filepath.Join(b.HomeDir().Path(), "exit-note")
		return os.WriteFile(note, []byte(fmt.Sprintf("exit function ran after: %v\n", err)), 0o600)
	})
	all := func(string, []string) bool { return true }
	b.RunOnNodes("Quick step", quick, all)
	b.RunOnNodes("Slow step", slow, all)
}

func quick(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
	return b.State.NewStep("quick", client.Name)(func() error {
		if err := run(client, "true"); err != nil {
			return err
		}
		log.Infof("quick step ran")
		return nil
	})
}

func slow(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
	return b.State.NewStep("slow", client.Name)(func() error {
		log.Infof("slow step started")
		if err := run(client, fmt.Sprintf("sleep %d", settings.Pause)); err != nil {
			return err
		}
		// An interrupted run must not record the step as done.
		if err := ctx.Err(); err != nil {
			return err
		}
		log.Infof("slow step done")
		return nil
	})
}

func run(client *sshclient.Client, command string) error {
	session, err := client.NewSession()
	if err != nil {
		return err
	}
	defer session.Close()
	return session.Run(command)
}
