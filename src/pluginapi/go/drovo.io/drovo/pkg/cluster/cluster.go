// Package cluster is the bootstrap object as plugins see it: steps and state that make reruns
// skip finished work, runs on every node in parallel, gathered errors, exit functions, kubectl,
// helm and templates. A *Bootstrap is the tool's own object: the deployment actions and the
// plugins share it.
package cluster

import (
	"context"
	"fmt"
	"io"
	"strings"
	"sync"
	"unsafe"

	"drovo.io/drovo/pkg/config"
	"drovo.io/drovo/pkg/drovofs"
	"drovo.io/drovo/pkg/sshclient"
)

const (
	// The host name under which the local registry serves charts and images.
	DrovoRegistryHostname = "drovo-registry.127.0.0.1.nip.io"
	// Listen address of local servers: loopback, port chosen by the system.
	LocalRandom = "127.0.0.1:0"
)

type (
	StepDo          func(func() error) error
	ExitFn          func(error) error
	FilterFn        func(node string, roles []string) bool
	RunNodeFn       func(context.Context, *Bootstrap, *sshclient.Client, drovofs.Dir, *Logger) error
	RunFn           func(context.Context, *Bootstrap, drovofs.Dir, *Logger) error
	BootstrapOption func(*Bootstrap) error
	// PluginState maps a plugin ID to a pointer to the plugin's state record.
	PluginState map[string]any
	// HelmOption returns extra helm arguments.
	HelmOption func() []string
)

// HelmApp is one release of helm's listing.
type HelmApp struct {
	Version   string `yaml:"app_version"`
	Chart     string `yaml:"chart"`
	Name      string `yaml:"name"`
	Namespace string `yaml:"namespace"`
	Revision  string `yaml:"revision"`
	Status    string `yaml:"status"`
}

// State is the persisted state: which steps are done. Its lock guards the steps; plugins take
// it when they change their own records from node tasks.
type State struct{ h unsafe.Pointer }

func (s *State) Lock()                { stateLock(s.h, 0) }
func (s *State) Unlock()              { stateLock(s.h, 1) }
func (s *State) RLock()               { stateLock(s.h, 2) }
func (s *State) RUnlock()             { stateLock(s.h, 3) }
func (s *State) TryLock() bool        { return stateLock(s.h, 4) }
func (s *State) TryRLock() bool       { return stateLock(s.h, 5) }
func (s *State) RLocker() sync.Locker { return rlocker{s} }

type rlocker struct{ s *State }

func (r rlocker) Lock()   { r.s.RLock() }
func (r rlocker) Unlock() { r.s.RUnlock() }

func stepIdentity(name string, args []any) string {
	return fmt.Sprintf(name+strings.Repeat(":%v", len(args)), args...)
}

// NewStep decides now whether the step is done; the returned StepDo skips the body of a done
// step and records the step when the body succeeds.
func (s *State) NewStep(name string, args ...any) StepDo {
	id := stepIdentity(name, args)
	done := stepDone(s.h, id)
	return func(body func() error) error {
		if done {
			return nil
		}
		if err := body(); err != nil {
			return err
		}
		stepRecord(s.h, id)
		return nil
	}
}

// ResetStep marks a recorded step as not done.
func (s *State) ResetStep(name string, args ...any) { stepReset(s.h, stepIdentity(name, args)) }

// Logger prints labelled lines.
type Logger struct{ h unsafe.Pointer }

// NewLogger returns a root logger with the label, writing to standard error.
func NewLogger(label string) *Logger { return &Logger{newLogger(label, false)} }

// NewDiscardLogger returns a logger whose output is discarded.
func NewDiscardLogger() *Logger { return &Logger{newLogger("", true)} }

func (l *Logger) New(label string) *Logger { return &Logger{loggerChild(l.h, label)} }
func (l *Logger) Info(msg string)          { logLine(l.h, 0, msg) }
func (l *Logger) Debug(msg string)         { logLine(l.h, 1, msg) }
func (l *Logger) Warn(msg string)          { logLine(l.h, 2, msg) }
func (l *Logger) Error(msg string)         { logLine(l.h, 3, msg) }
func (l *Logger) Infof(format string, args ...any) {
	l.Info(fmt.Sprintf(format, args...))
}
func (l *Logger) Debugf(format string, args ...any) {
	l.Debug(fmt.Sprintf(format, args...))
}
func (l *Logger) Warnf(format string, args ...any) {
	l.Warn(fmt.Sprintf(format, args...))
}
func (l *Logger) Errorf(format string, args ...any) {
	l.Error(fmt.Sprintf(format, args...))
}

// Stdout returns a writer whose lines are logged as the standard output of a command.
func (l *Logger) Stdout() io.WriteCloser { return &logWriter{loggerStream(l.h, false)} }

// Stderr returns a writer whose lines are logged as the standard error of a command.
func (l *Logger) Stderr() io.WriteCloser { return &logWriter{loggerStream(l.h, true)} }

// Close does nothing.
func (l *Logger) Close() error { return nil }

type logWriter struct{ h unsafe.Pointer }

func (w *logWriter) Write(p []byte) (int, error) {
	if err := streamWrite(w.h, string(p)); err != nil {
		return 0, err
	}
	return len(p), nil
}
func (w *logWriter) Close() error { return streamClose(w.h) }

// Bootstrap is the bootstrap object of the running action.
type Bootstrap struct {
	Config config.DrovoConfig
	State  *State

	h   unsafe.Pointer
	ctx context.Context
}

// Init builds a bootstrap object for the configuration and the plugins' states.
func Init(ctx context.Context, cfg config.DrovoConfig, states PluginState, options ...BootstrapOption) (*Bootstrap, error) {
	h, err := initBootstrap(&cfg, states)
	if err != nil {
		return nil, err
	}
	b := wrap(h, ctx)
	for _, o := range options {
		if err := o(b); err != nil {
			return nil, fmt.Errorf("while setting bootstrap option: %s", err)
		}
	}
	return b, nil
}

// WithLog makes the bootstrap object log to standard error under the label "drovo".
func WithLog() BootstrapOption {
	return func(b *Bootstrap) error { setOption(b.h, 0); return nil }
}

// WithHTTPSProxy starts the HTTPS proxy and points HTTPS_PROXY at it.
func WithHTTPSProxy() BootstrapOption {
	return func(b *Bootstrap) error { return setOption(b.h, 1) }
}

// Run runs fn once.
func (b *Bootstrap) Run(desc string, fn RunFn) { run(b, b.h, desc, fn) }

// RunOnNodes runs fn once per node the filter selects, in parallel.
func (b *Bootstrap) RunOnNodes(desc string, fn RunNodeFn, filter FilterFn) {
	runOnNodes(b, b.h, desc, fn, filter)
}

// RunOnExit registers fn to run when the bootstrap object ends (last registered first).
func (b *Bootstrap) RunOnExit(fn ExitFn) { runOnExit(b.h, fn) }

// SaveState writes the state file, then returns Error(runExit).
func (b *Bootstrap) SaveState(runExit bool) error { return saveState(b.h, runExit) }

// Error returns the accumulated error, after running the exit functions when runExit is set.
func (b *Bootstrap) Error(runExit bool) error { return accumulated(b.h, runExit) }

// AppendError adds err to the accumulated errors.
func (b *Bootstrap) AppendError(err error) {
	if err != nil {
		appendError(b.h, err.Error())
	}
}

// GetClient returns the SSH client of the node `name`.
func (b *Bootstrap) GetClient(name string) (*sshclient.Client, error) {
	return getClient(b.h, name)
}

// HomeDir returns the home directory handle.
func (b *Bootstrap) HomeDir() drovofs.Dir { return homeDir(b.h) }

// SetKubeConfig stores the kubeconfig path and sets KUBECONFIG.
func (b *Bootstrap) SetKubeConfig(path string) { setKubeConfig(b.h, path) }

// GetKubeConfig returns the stored kubeconfig path.
func (b *Bootstrap) GetKubeConfig() string { return getKubeConfig(b.h) }

// HTTPSProxyHijack points orig at to through the bootstrap object's proxy.
func (b *Bootstrap) HTTPSProxyHijack(orig, to string) { proxyHijack(b.h, orig, to) }

// RunCommand runs command with args and waits for it.
func (b *Bootstrap) RunCommand(stdin io.Reader, stdout, stderr io.Writer, command string, args ...string) error {
	return runCommand(b.h, stdin, stdout, stderr, command, args, false)
}

// RunKubectl runs kubectl with args (KUBECONFIG set by SetKubeConfig).
func (b *Bootstrap) RunKubectl(stdin io.Reader, stdout, stderr io.Writer, args ...string) error {
	return runCommand(b.h, stdin, stdout, stderr, "kubectl", args, true)
}

// CopySecret copies a secret to another name and namespace through kubectl.
func (b *Bootstrap) CopySecret(src, srcNamespace, dst, dstNamespace string) error {
	return copySecret(b.h, src, srcNamespace, dst, dstNamespace)
}

// runCommand streams: the tool's threads write each chunk of output to stdout and stderr as it
// arrives and read stdin as the command consumes it, so any io.Reader and io.Writer serve.
func runCommand(h unsafe.Pointer, stdin io.Reader, stdout, stderr io.Writer, command string, args []string, kubectl bool) error {
	return execCommand(h, stdin, stdout, stderr, command, args, kubectl)
}
