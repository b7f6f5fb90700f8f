// A bootstrap plugin as an operator writes one: its own configuration section with rules, its
// own state record, steps run once per worker node.
package boot

import (
	"context"
	"errors"
	"fmt"
	"strconv"
	"strings"

	"drovo.io/drovo/cli"
	"drovo.io/drovo/pkg/cluster"
	"drovo.io/drovo/pkg/config"
	"drovo.io/drovo/pkg/drovofs"
	"drovo.io/drovo/pkg/plugin"
	"drovo.io/drovo/pkg/random"
	"drovo.io/drovo/pkg/sshclient"
	"drovo.io/drovo/tagverify"
)

type Settings struct {
	Release  string `yaml:"release" assert:"len(value) > 0" assertError:"a release is required"`
	Replicas int    `yaml:"replicas" assert:"value > 0" assertError:"at least one replica"`
	Window   Window `yaml:"window"`
}

// Window is written "from-to" in drovo.yaml.
type Window struct{ From, To int }

func (w *Window) UnmarshalYAML(unmarshal func(interface{}) error) error {
	var s string
	if err := unmarshal(&s); err != nil {
		return err
	}
	from, to, ok := strings.Cut(s, "-")
	a, err1 := strconv.Atoi(from)
	b, err2 := strconv.Atoi(to)
	if !ok || err1 != nil || err2 != nil {
		return errors.New("window " + strconv.Quote(s) + ": want from-to")
	}
	w.From, w.To = a, b
	return nil
}

type Record struct {
	Installed []string `json:"installed"`
	Token     string   `json:"token,omitempty"`
	Rounds    Rounds   `json:"rounds"`
}

// Rounds counts the runs that saved the record; the state file holds it as "round N".
type Rounds int

func (r Rounds) MarshalJSON() ([]byte, error) {
	return []byte(strconv.Quote("round " + strconv.Itoa(int(r)))), nil
}

func (r *Rounds) UnmarshalJSON(b []byte) error {
	s, err := strconv.Unquote(string(b))
	if err != nil || !strings.HasPrefix(s, "round ") {
		return errors.New("rounds: " + string(b))
	}
	n, err := strconv.Atoi(strings.TrimPrefix(s, "round "))
	*r = Rounds(n)
	return err
}

var (
	Settings_ = &Settings{}
	Record_   = &Record{}
	Exits     []string
)

func init() {
	plugin.RegisterBootstrap(plugin.BootstrapPlugin{
		Config: func() config.PluginConfig {
			return config.PluginConfig{
				ID: "Boot",
				Annotations: map[string]string{
					config.EnableSSHAnnotation: "true",
					config.NodeRolesAnnotation: "master,worker",
				},
				Config:          Settings_,
				ContainerMounts: []config.ContainerMounts{{Source: "/srv/data"}},
			}
		},
		State:     func() any { return Record_ },
		Bootstrap: bootstrap,
	})
}

func bootstrap(c *cli.Context, b *cluster.Bootstrap) {
	if c.String("mode") == "panic" {
		panic(fmt.Errorf("refusing release %s", Settings_.Release))
	}
	b.RunOnExit(func(err error) error {
		Exits = append(Exits, fmt.Sprint(err))
		return nil
	})
	b.RunOnNodes("Install", func(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
		return b.State.NewStep("install", Settings_.Release, client.Name)(func() error {
			s, err := client.NewSession()
			if err != nil {
				return err
			}
			out, err := s.Output("echo hello from " + client.Name)
			if err != nil {
				return err
			}
			log.Info(strings.TrimSpace(string(out)))
			b.State.Lock()
			Record_.Installed = append(Record_.Installed, client.Name)
			b.State.Unlock()
			if client.Name == "n3" && c.String("mode") == "fail" {
				return fmt.Errorf("disk full")
			}
			return nil
		})
	}, func(node string, roles []string) bool { return len(roles) > 0 && roles[0] == "worker" })
	Record_.Rounds++
	if token, err := random.String(8); err == nil && Record_.Token == "" {
		Record_.Token = token
	}
}

// Validate runs the tool's assertion engine over the plugin's settings.
func Validate() error {
	tv, err := tagverify.New(Settings_)
	if err != nil {
		return err
	}
	return tv.Assert()
}
