// A bootstrap plugin as an operator writes one: its own configuration section with rules, its
// own state record, steps run once per worker node.
package boot

import (
	"context"
	"errors"
	"fmt"
	"io"
	"os"
	"path/filepath"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"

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
	// What mode "init" saw, one line per check.
	InitSeen string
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
	switch c.String("mode") {
	case "panic":
		panic(fmt.Errorf("refusing release %s", Settings_.Release))
	case "init":
		InitSeen = initOwn(b.Config)
		return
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

// initOwn builds a bootstrap object of its own from the environment's layout, runs a step on
// every node, saves the state and streams commands' input and output.
func initOwn(cfg config.DrovoConfig) string {
	var seen strings.Builder
	b, err := cluster.Init(context.Background(), cfg, cluster.PluginState{"Boot": Record_})
	if err != nil {
		return "init: " + err.Error()
	}
	var mu sync.Mutex
	var greeted []string
	b.RunOnNodes("Greet", func(ctx context.Context, b *cluster.Bootstrap, client *sshclient.Client, dir drovofs.Dir, log *cluster.Logger) error {
		return b.State.NewStep("greet", client.Name)(func() error {
			s, err := client.NewSession()
			if err != nil {
				return err
			}
			out, err := s.Output("echo hi from " + client.Name)
			mu.Lock()
			greeted = append(greeted, strings.TrimSpace(string(out)))
			mu.Unlock()
			return err
		})
	}, func(string, []string) bool { return true })
	sort.Strings(greeted)
	Record_.Token = "set-by-init"
	fmt.Fprintf(&seen, "greeted: %q\nsaved: %v\n", greeted, b.SaveState(true))

	// The second line is printed only once the first has reached the writer.
	marker := filepath.Join(b.HomeDir().Path(), "first-chunk-seen")
	first := &chunks{onFirst: func() { os.WriteFile(marker, nil, 0o600) }}
	err = b.RunCommand(nil, first, nil, "sh", "-c", `echo one; i=0
while [ ! -e "$0" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
if [ -e "$0" ]; then echo two after one; else echo two alone; fi`, marker)
	fmt.Fprintf(&seen, "output: %q %v\n", first.text, err)

	// The second input line is written only once the answer to the first is out.
	in, feed := io.Pipe()
	answered := make(chan struct{})
	echo := &chunks{onFirst: func() { close(answered) }}
	go func() {
		feed.Write([]byte("alpha\n"))
		select {
		case <-answered:
			feed.Write([]byte("beta\n"))
		case <-time.After(20 * time.Second):
			feed.Write([]byte("late\n"))
		}
		feed.Close()
	}()
	err = b.RunCommand(in, echo, nil, "sh", "-c", `while read l; do echo "got $l"; done`)
	fmt.Fprintf(&seen, "input: %q %v\n", echo.text, err)

	// helm's output flows the same way (the test's helm waits for this marker, beside $HELM_CONFIG_HOME).
	b.SetKubeConfig(filepath.Join(b.HomeDir().Path(), "kubeconfig"))
	helmMarker := filepath.Join(b.HomeDir().Path(), "helm-first-chunk-seen")
	helmOut := &chunks{onFirst: func() { os.WriteFile(helmMarker, nil, 0o600) }}
	err = b.HelmRollback(helmOut, nil, "r1", "apps")
	fmt.Fprintf(&seen, "helm: %q %v\n", helmOut.text, err)

	err = b.RunCommand(nil, failing{}, nil, "echo", "x")
	fmt.Fprintf(&seen, "failing writer: %v\n", err)
	var stderr strings.Builder
	err = b.RunCommand(strings.NewReader("to stderr"), nil, &stderr, "sh", "-c", "cat >&2; exit 3")
	fmt.Fprintf(&seen, "stderr: %q %v\n", stderr.String(), err)
	func() {
		defer func() { fmt.Fprintf(&seen, "zero logger: %v\n", recover()) }()
		var log cluster.Logger
		log.Info("nowhere")
	}()
	return seen.String()
}

// chunks records what is written to it and calls onFirst after the first write.
type chunks struct {
	text    string
	onFirst func()
}

func (c *chunks) Write(p []byte) (int, error) {
	c.text += string(p)
	if c.onFirst != nil {
		c.onFirst()
		c.onFirst = nil
	}
	return len(p), nil
}

type failing struct{}

func (failing) Write(p []byte) (int, error) { return 0, fmt.Errorf("sink full") }
