package cluster

import (
	"context"
	"fmt"
	"io"
	"strings"
	"sync"
	"time"
	"unsafe"

	"drovo.io/drovo/pkg/config"
	"drovo.io/drovo/pkg/drovofs"
	"drovo.io/drovo/pkg/sshclient"
)

// The natives behind the bootstrap object; h is the tool's object.
func initBootstrap(cfg *config.DrovoConfig, states PluginState) (unsafe.Pointer, error)
func setOption(h unsafe.Pointer, option int) error
func stateOf(h unsafe.Pointer) unsafe.Pointer
func loadConfig(h unsafe.Pointer, c *config.DrovoConfig)
func stateLock(h unsafe.Pointer, op int) bool
func stepDone(h unsafe.Pointer, id string) bool
func stepRecord(h unsafe.Pointer, id string)
func stepReset(h unsafe.Pointer, id string)
func newLogger(label string, discard bool) unsafe.Pointer
func loggerChild(h unsafe.Pointer, label string) unsafe.Pointer
func logLine(h unsafe.Pointer, level int, msg string)
func loggerStream(h unsafe.Pointer, stderr bool) unsafe.Pointer
func streamWrite(h unsafe.Pointer, p string) error
func streamClose(h unsafe.Pointer) error
func run(b *Bootstrap, h unsafe.Pointer, desc string, fn RunFn)
func runOnNodes(b *Bootstrap, h unsafe.Pointer, desc string, fn RunNodeFn, filter FilterFn)
func runOnExit(h unsafe.Pointer, fn ExitFn)
func saveState(h unsafe.Pointer, runExit bool) error
func accumulated(h unsafe.Pointer, runExit bool) error
func appendError(h unsafe.Pointer, text string)
func getClient(h unsafe.Pointer, name string) (*sshclient.Client, error)
func homeDir(h unsafe.Pointer) drovofs.Dir
func setKubeConfig(h unsafe.Pointer, path string)
func getKubeConfig(h unsafe.Pointer) string
func proxyHijack(h unsafe.Pointer, orig, to string)
func execCommand(h unsafe.Pointer, stdin io.Reader, stdout, stderr io.Writer, command string, args []string, kubectl bool) error
func copySecret(h unsafe.Pointer, src, srcNamespace, dst, dstNamespace string) error
func helm(h unsafe.Pointer, stdout, stderr io.Writer, sub, app, version, name string, extra []string) error
func helmList(h unsafe.Pointer, apps *[]HelmApp) error

// wrapLogger makes the plugin's view of a logger of the tool.
func wrapLogger(h unsafe.Pointer) *Logger { return &Logger{h} }

// wrap makes the plugin's view of the tool's bootstrap object h; ctx is the action's context.
func wrap(h unsafe.Pointer, ctx context.Context) *Bootstrap {
	b := &Bootstrap{State: &State{stateOf(h)}, h: h, ctx: ctx}
	loadConfig(h, &b.Config)
	return b
}

// The calls the tool makes into plugin functions. A panic comes back as its text, so that the
// run engine reports it as the task's result.
// The results are (error text, failed, panic text, panicked).
func callRunNode(fn RunNodeFn, b *Bootstrap, client *sshclient.Client, dir drovofs.Dir, logger *Logger) (string, bool, string, bool) {
	return guard(func() error { return fn(b.ctx, b, client, dir, logger) })
}

func callRun(fn RunFn, b *Bootstrap, dir drovofs.Dir, logger *Logger) (string, bool, string, bool) {
	return guard(func() error { return fn(b.ctx, b, dir, logger) })
}

func callExit(fn ExitFn, failure string, failed bool) (string, bool, string, bool) {
	var err error
	if failed {
		err = hostError(failure)
	}
	return guard(func() error { return fn(err) })
}

func guard(fn func() error) (text string, failed bool, panicText string, panicked bool) {
	defer func() {
		if r := recover(); r != nil {
			panicText, panicked = fmt.Sprint(r), true
		}
	}()
	if err := fn(); err != nil {
		return err.Error(), true, "", false
	}
	return "", false, "", false
}

// writeChunk and readChunk are called by the threads that copy a command's streams. A panic of
// the plugin's writer or reader comes back as a failure.
func writeChunk(w io.Writer, p string) (text string, failed bool) {
	defer func() {
		if r := recover(); r != nil {
			text, failed = fmt.Sprint(r), true
		}
	}()
	if _, err := io.WriteString(w, p); err != nil {
		return err.Error(), true
	}
	return "", false
}

// readChunk returns at least one byte, or eof, or the reader's failure.
func readChunk(r io.Reader, size int) (data string, eof bool, text string, failed bool) {
	defer func() {
		if p := recover(); p != nil {
			text, failed = fmt.Sprint(p), true
		}
	}()
	buf := make([]byte, size)
	n, err := io.ReadAtLeast(r, buf, 1)
	switch {
	case err == io.EOF:
		return "", true, "", false
	case err != nil:
		return "", false, err.Error(), true
	}
	return string(buf[:n]), false, "", false
}

// callFilter gets the node's roles joined by NUL bytes.
func callFilter(fn FilterFn, node string, roles string) bool {
	list := []string{}
	if roles != "" {
		list = strings.Split(roles, "\x00")
	}
	return fn(node, list)
}

// hostContext is the action's context as plugins see it: the tool cancels it on interruption.
type hostContext struct {
	done chan struct{}
	mu   sync.Mutex
	err  error
}

func (c *hostContext) Deadline() (time.Time, bool) { return time.Time{}, false }
func (c *hostContext) Done() <-chan struct{}       { return c.done }
func (c *hostContext) Value(key any) any           { return nil }
func (c *hostContext) Err() error {
	c.mu.Lock()
	defer c.mu.Unlock()
	return c.err
}

func (c *hostContext) cancel() {
	c.mu.Lock()
	defer c.mu.Unlock()
	if c.err == nil {
		c.err = context.Canceled
		close(c.done)
	}
}

func newContext() (context.Context, func()) {
	c := &hostContext{done: make(chan struct{})}
	return c, c.cancel
}

type hostError string

func (e hostError) Error() string { return string(e) }
