// The demo's bootstrap plugin: it prepares every node of the cluster over SSH and installs the
// cluster's base service from the local chart registry. Each piece of work is a step, so a rerun
// of `drovo bootstrap up` skips what is done.
package bootstrap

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

	"example.org/demo/textutil"
)

// Settings is the plugin's section of drovo.yaml (cluster.bootstrap).
type Settings struct {
	ClusterName string `yaml:"cluster-name" assert:"len(value) > 0" assertError:"a cluster name is required"`
	Motd        string `yaml:"motd"`
	// Where the nodes keep the demo's files, below the root of local storage.
	DataDir string `yaml:"data-dir" assert:"abspath(value)" assertErrorf:"'%s is not an absolute path', value"`
	Chart   Chart  `yaml:"chart"`
}

type Chart struct {
	App     string `yaml:"app" assert:"len(value) > 0" assertError:"a chart app is required"`
	Version string `yaml:"version" assert:"len(value) > 0" assertError:"a chart version is required"`
}

// Record is the plugin's state, kept in the state file between runs.
type Record struct {
	Prepared []string `json:"prepared,omitempty"`
	Release  string   `json:"release,omitempty"`
}

var (
	settings = &Settings{Motd: "Welcome to the drovo demo", DataDir: "/tmp/drovo-demo"}
	record   = &Record{}
)

func init() {
	plugin.RegisterBootstrap(plugin.BootstrapPlugin{
		Config: func() config.PluginConfig {
			return config.PluginConfig{
				ID: "demo",
				Annotations: map[string]string{
					config.EnableSSHAnnotation: "true",
					config.NodeRolesAnnotation: "master,worker",
				},
				Config: settings,
			}
		},
		State:     func() any { return record },
		Bootstrap: bootstrap,
		ShellExec: func(c *cli.Context, b *cluster.Bootstrap) {
			b.SetKubeConfig(kubeConfigPath(b))
		},
	})
}

// The plugin's templates, in its own directory of the image.
func templatePath() string { return "/drovo/plugin/templates/motd.tmpl" }

func kubeConfigPath(b *cluster.Bootstrap) string {
	return filepath.Join(b.HomeDir().Path(), ".kube", "demo-config")
}

func bootstrap(c *cli.Context, b *cluster.Bootstrap) {
	switch c.Command.Name {
	case plugin.UpCommand:
		up(b)
	case plugin.InfoCommand:
		fmt.Printf("cluster %s (plugin evaluated in the %s), release %q, prepared nodes: %s\n",
			settings.ClusterName, evaluatedIn, record.Release, strings.Join(record.Prepared, ", "))
	default:
		panic(fmt.Sprintf("the demo plugin does not implement %q", c.Command.Name))
	}
}

func up(b *cluster.Bootstrap) {
	b.RunOnNodes("Prepare nodes", prepareNode, func(string, []string) bool { return true })
	b.RunOnNodes("Check workers", checkWorker, func(_ string, roles []string) bool {
		for _, r := range roles {
			if r == "worker" {
				return true
			}
		}
		return false
	})
	b.Run("Install base service", installBase)
}

// prepareNode renders the node's message of the day and copies it to the node.
func prepareNode(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
	return b.State.NewStep("prepare", client.Name)(func() error {
		node, err := b.Config.GetNodeByName(client.Name)
		if err != nil {
			return err
		}
		local := filepath.Join(dir.Path(), "motd")
		data := map[string]any{
			"Banner":  textutil.Banner(settings.Motd),
			"Cluster": settings.ClusterName,
			"Node":    node.Name,
			"Roles":   node.Roles,
		}
		if err := cluster.FromTemplateToFile(templatePath(), local, data); err != nil {
			return fmt.Errorf("while rendering the message of the day: %w", err)
		}
		remoteDir := filepath.Join(settings.DataDir, client.Name)
		if err := run(client, "mkdir -p "+remoteDir); err != nil {
			return err
		}
		session, err := client.NewSession()
		if err != nil {
			return err
		}
		if err := sshclient.CopyTo(session, local, filepath.Join(remoteDir, "motd"), false); err != nil {
			return fmt.Errorf("while copying the message of the day: %w", err)
		}
		log.Infof("message of the day copied to %s", remoteDir)
		b.State.Lock()
		record.Prepared = append(record.Prepared, client.Name)
		b.State.Unlock()
		return nil
	})
}

// checkWorker verifies on each worker that the file arrived intact.
func checkWorker(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
	session, err := client.NewSession()
	if err != nil {
		return err
	}
	defer session.Close()
	out, err := session.CombinedOutput("grep -c '^node:' " + filepath.Join(settings.DataDir, client.Name, "motd"))
	if err != nil {
		return fmt.Errorf("message of the day missing: %s", strings.TrimSpace(string(out)))
	}
	log.Infof("worker ready (%s)", strings.TrimSpace(string(out)))
	return nil
}

// installBase installs the base chart from the local chart registry with helm.
func installBase(ctx context.Context, b *cluster.Bootstrap, dir drovofs.Dir, log *cluster.Logger) error {
	kubeConfig := kubeConfigPath(b)
	if err := b.HomeDir().Subdir(".kube").Create(); err != nil {
		return err
	}
	if err := cluster.FromTemplateToFile("apiVersion: v1\nkind: Config\nclusters: []\n# {{ .Name }}\n", kubeConfig, map[string]string{"Name": settings.ClusterName}); err != nil {
		return err
	}
	b.SetKubeConfig(kubeConfig)
	return b.State.NewStep("helm", settings.Chart.App, settings.Chart.Version)(func() error {
		err := b.HelmInstall(log.Stdout(), log.Stderr(), settings.Chart.App, settings.Chart.Version, "base",
			cluster.HelmNamespace("demo", true), cluster.HelmSet("cluster=%s", settings.ClusterName), cluster.HelmWait())
		if err != nil {
			return err
		}
		record.Release = settings.Chart.App + "-" + settings.Chart.Version
		return nil
	})
}

// run runs one command on the node.
func run(client *sshclient.Client, command string) error {
	session, err := client.NewSession()
	if err != nil {
		return err
	}
	defer session.Close()
	if out, err := session.CombinedOutput(command); err != nil {
		return fmt.Errorf("%s: %w: %s", command, err, strings.TrimSpace(string(out)))
	}
	return nil
}
