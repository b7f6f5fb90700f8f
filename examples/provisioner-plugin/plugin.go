// The demo's provisioner plugin: it deploys an application on the worker nodes and installs its
// chart from the local chart registry. `drovo provision up` runs it; reruns skip finished steps.
package provisioner

import (
	"context"
	"fmt"
	"path/filepath"
	"strings"

	"drovo.io/drovo/cli"
	"drovo.io/drovo/pkg/cluster"
	"drovo.io/drovo/pkg/config"
	"drovo.io/drovo/pkg/drovofs"
	"drovo.io/drovo/pkg/plugin"
	"drovo.io/drovo/pkg/sshclient"
)

// Settings is the provisioner's `config` section in drovo.yaml.
type Settings struct {
	Greeting string `yaml:"greeting" assert:"len(value) > 0" assertError:"a greeting is required"`
	Replicas int    `yaml:"replicas" assert:"value > 0 and value <= 10" assertError:"between 1 and 10 replicas"`
	Chart    struct {
		App     string `yaml:"app"`
		Version string `yaml:"version"`
	} `yaml:"chart"`
}

// Record is what the provisioner remembers between runs.
type Record struct {
	Deployed map[string]string `json:"deployed,omitempty"`
}

var (
	settings = &Settings{Replicas: 1}
	record   = &Record{}
)

func init() {
	plugin.RegisterProvisioner(plugin.ProvisionerPlugin{
		Config: func() config.PluginConfig {
			return config.PluginConfig{ID: "hello", Config: settings}
		},
		State:     func() any { return record },
		Provision: provision,
	})
}

func provision(c *cli.Context, b *cluster.Bootstrap) {
	if c.Command.Name != plugin.UpCommand {
		panic(fmt.Sprintf("the hello provisioner does not implement %q", c.Command.Name))
	}
	b.RunOnNodes("Deploy hello", deploy, func(_ string, roles []string) bool {
		for _, r := range roles {
			if r == "worker" {
				return true
			}
		}
		return false
	})
	b.Run("Install hello chart", func(ctx context.Context, b *cluster.Bootstrap, dir drovofs.Dir, log *cluster.Logger) error {
		b.SetKubeConfig(filepath.Join(b.HomeDir().Path(), ".kube", "demo-config"))
		return b.State.NewStep("hello-chart", settings.Chart.Version)(func() error {
			return b.HelmInstall(log.Stdout(), log.Stderr(), settings.Chart.App, settings.Chart.Version, "hello",
				cluster.HelmNamespace("hello", true), cluster.HelmSet("replicas=%d", settings.Replicas))
		})
	})
}

// deploy writes the application's page on a worker and checks it there.
func deploy(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
	return b.State.NewStep("deploy", client.Name)(func() error {
		page := filepath.Join(dir.Path(), "index.html")
		err := cluster.FromTemplateToFile("<h1>{{ .Greeting }} from {{ .Node }}</h1>\n", page,
			map[string]any{"Greeting": settings.Greeting, "Node": client.Name})
		if err != nil {
			return err
		}
		session, err := client.NewSession()
		if err != nil {
			return err
		}
		remote := fmt.Sprintf("/tmp/drovo-demo/%s/index.html", client.Name)
		if err := sshclient.CopyTo(session, page, remote, false); err != nil {
			return err
		}
		check, err := client.NewSession()
		if err != nil {
			return err
		}
		defer check.Close()
		out, err := check.Output("cat " + remote)
		if err != nil {
			return err
		}
		log.Infof("serving %s", strings.TrimSpace(string(out)))
		b.State.Lock()
		if record.Deployed == nil {
			record.Deployed = map[string]string{}
		}
		record.Deployed[client.Name] = remote
		b.State.Unlock()
		return nil
	})
}
