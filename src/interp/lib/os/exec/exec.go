package exec

import (
	"bytes"
	"context"
	"errors"
	"io"
	"os"
	"strings"
	"sync"
)

// Error is returned by LookPath when it fails to classify a file as an executable.
type Error struct {
	Name string
	Err  error
}

func (e *Error) Error() string { return "exec: " + quote(e.Name) + ": " + e.Err.Error() }

func (e *Error) Unwrap() error { return e.Err }

var ErrNotFound = errors.New("executable file not found in $PATH")

type ExitError struct {
	*os.ProcessState
	Stderr []byte
}

func (e *ExitError) Error() string { return e.ProcessState.String() }

// Cmd is an external command being prepared or run. Programs start from an argument vector,
// never through a shell.
type Cmd struct {
	Path         string
	Args         []string
	Env          []string
	Dir          string
	Stdin        io.Reader
	Stdout       io.Writer
	Stderr       io.Writer
	Process      *os.Process
	ProcessState *os.ProcessState

	ctx         context.Context
	lookPathErr error
	pipes       [3]*os.File // parent ends of the child's stdin, stdout and stderr pipes
	userPipes   [3]*pipeEnd // ends handed out by StdinPipe/StdoutPipe/StderrPipe
	copiers     []func() error
	copyErrs    chan error
	waitDone    chan struct{}
	finished    bool
}

func Command(name string, arg ...string) *Cmd {
	cmd := &Cmd{Path: name, Args: append([]string{name}, arg...)}
	if !strings.Contains(name, "/") {
		if lp, err := LookPath(name); err != nil {
			cmd.lookPathErr = err
		} else {
			cmd.Path = lp
		}
	}
	return cmd
}

func CommandContext(ctx context.Context, name string, arg ...string) *Cmd {
	if ctx == nil {
		panic("nil Context")
	}
	cmd := Command(name, arg...)
	cmd.ctx = ctx
	return cmd
}

func (c *Cmd) String() string {
	if c.lookPathErr != nil {
		return strings.Join(c.Args, " ")
	}
	b := new(strings.Builder)
	b.WriteString(c.Path)
	for _, a := range c.Args[1:] {
		b.WriteByte(' ')
		b.WriteString(a)
	}
	return b.String()
}

func LookPath(file string) (string, error) {
	path, errText := lookPath(file)
	if errText == "" {
		return path, nil
	}
	if strings.HasSuffix(errText, "executable file not found in $PATH") {
		return "", &Error{file, ErrNotFound}
	}
	return "", &Error{file, errors.New(strings.TrimPrefix(errText, "exec: "+quote(file)+": "))}
}

func quote(s string) string {
	var b strings.Builder
	b.WriteByte('"')
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch {
		case c == '"' || c == '\\':
			b.WriteByte('\\')
			b.WriteByte(c)
		case c < ' ' || c >= 0x7f:
			b.WriteString("\\x")
			b.WriteByte("0123456789abcdef"[c>>4])
			b.WriteByte("0123456789abcdef"[c&15])
		default:
			b.WriteByte(c)
		}
	}
	b.WriteByte('"')
	return b.String()
}

// Stream modes of the native start call.
const (
	streamInherit = 0
	streamNull    = 1
	streamPipe    = 2
)

// start starts argv (argv[0] is the program path) and returns the process with the parent ends
// of the streams asked to be pipes (-1 otherwise).
func start(p *os.Process, path string, argv []string, env []string, inheritEnv bool, dir string,
	modes []int) (fds []int, errText string)

func lookPath(file string) (path string, errText string)

// stdFile reports whether w is the interpreter's own standard stream number fd.
func stdFile(v any, fd int) bool {
	f, ok := v.(*os.File)
	return ok && f != nil && f.Fd() == uintptr(fd)
}

func (c *Cmd) envv() ([]string, bool) {
	if len(c.Env) > 0 || c.Env != nil {
		return dedupEnv(c.Env), false
	}
	if c.Dir != "" {
		pwd := c.Dir
		if !strings.HasPrefix(pwd, "/") {
			if wd, err := os.Getwd(); err == nil {
				pwd = wd + "/" + pwd
			}
		}
		return dedupEnv(append(os.Environ(), "PWD="+pwd)), false
	}
	return nil, true
}

// dedupEnv keeps the last value of each variable, as Go does.
func dedupEnv(env []string) []string {
	out := make([]string, 0, len(env))
	seen := make(map[string]int)
	for _, kv := range env {
		k := kv
		if i := strings.Index(kv[1:], "="); i >= 0 {
			k = kv[:i+1]
		}
		if j, ok := seen[k]; ok {
			out[j] = kv
			continue
		}
		seen[k] = len(out)
		out = append(out, kv)
	}
	return out
}

func (c *Cmd) Start() error {
	if c.lookPathErr != nil {
		return c.lookPathErr
	}
	if c.Process != nil {
		return errors.New("exec: already started")
	}
	if c.ctx != nil {
		select {
		case <-c.ctx.Done():
			return c.ctx.Err()
		default:
		}
	}
	modes := []int{streamNull, streamNull, streamNull}
	if c.userPipes[0] != nil {
		modes[0] = streamPipe
	} else if c.Stdin != nil {
		modes[0] = streamPipe
		if stdFile(c.Stdin, 0) {
			modes[0] = streamInherit
		}
	}
	outs := []io.Writer{c.Stdout, c.Stderr}
	for i, w := range outs {
		if c.userPipes[i+1] != nil {
			modes[i+1] = streamPipe
		} else if w != nil {
			modes[i+1] = streamPipe
			if stdFile(w, i+1) {
				modes[i+1] = streamInherit
			}
		}
	}
	env, inherit := c.envv()
	p := new(os.Process)
	fds, errText := start(p, c.Path, c.Args, env, inherit, c.Dir, modes)
	if errText != "" {
		for _, up := range c.userPipes {
			if up != nil {
				up.set(nil)
			}
		}
		return startError(c.Path, errText)
	}
	c.Process = p
	for i, fd := range fds {
		if fd >= 0 {
			c.pipes[i] = os.NewFile(uintptr(fd), "|"+[]string{"0", "1", "2"}[i])
		}
	}
	for i, up := range c.userPipes {
		if up != nil {
			up.set(c.pipes[i])
			c.pipes[i] = nil // the caller owns it now
		}
	}
	// Copy between the pipes and the caller's readers and writers, one goroutine each.
	if c.pipes[0] != nil {
		in, r := c.pipes[0], c.Stdin
		c.pipes[0] = nil
		c.copiers = append(c.copiers, func() error {
			_, err := io.Copy(in, r)
			if perr, ok := err.(*os.PathError); ok && perr.Err.Error() == "broken pipe" {
				err = nil // the program did not read all its input, which is fine
			}
			if cerr := in.Close(); err == nil {
				err = cerr
			}
			return err
		})
	}
	var shared *lockedWriter
	if c.Stdout != nil && c.Stdout == c.Stderr {
		shared = &lockedWriter{w: c.Stdout}
	}
	for i := 1; i <= 2; i++ {
		if c.pipes[i] == nil {
			continue
		}
		src := c.pipes[i]
		dst := outs[i-1]
		if shared != nil {
			dst = shared
		}
		c.copiers = append(c.copiers, func() error {
			_, err := io.Copy(dst, src)
			src.Close()
			return err
		})
		c.pipes[i] = nil
	}
	c.copyErrs = make(chan error, len(c.copiers))
	for _, fn := range c.copiers {
		go func(fn func() error) { c.copyErrs <- fn() }(fn)
	}
	if c.ctx != nil && c.ctx.Done() != nil {
		c.waitDone = make(chan struct{})
		go func() {
			select {
			case <-c.ctx.Done():
				c.Process.Kill()
			case <-c.waitDone:
			}
		}()
	}
	return nil
}

// startError gives "fork/exec PATH: reason" and "chdir DIR: reason" as *os.PathError, as Go.
func startError(path, errText string) error {
	if strings.HasPrefix(errText, "exec: "+quote(path)+": ") { // an explicit path that is missing
		return &os.PathError{Op: "fork/exec", Path: path, Err: errors.New(errText[len(quote(path))+8:])}
	}
	for _, op := range []string{"fork/exec ", "chdir "} {
		if strings.HasPrefix(errText, op) {
			rest := errText[len(op):]
			if i := strings.LastIndex(rest, ": "); i >= 0 {
				return &os.PathError{Op: op[:len(op)-1], Path: rest[:i], Err: errors.New(rest[i+2:])}
			}
		}
	}
	return errors.New(errText)
}

// lockedWriter serialises the copies of stdout and stderr into one writer.
type lockedWriter struct {
	mu sync.Mutex
	w  io.Writer
}

func (l *lockedWriter) Write(p []byte) (int, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	return l.w.Write(p)
}

func (c *Cmd) Wait() error {
	if c.Process == nil {
		return errors.New("exec: not started")
	}
	if c.finished {
		return errors.New("exec: Wait was already called")
	}
	c.finished = true
	state, err := c.Process.Wait()
	if c.waitDone != nil {
		close(c.waitDone)
	}
	c.ProcessState = state
	var copyError error
	for range c.copiers {
		if err := <-c.copyErrs; err != nil && copyError == nil {
			copyError = err
		}
	}
	for _, up := range c.userPipes {
		if up != nil {
			up.closeAfterWait()
		}
	}
	if err != nil {
		return err
	}
	if !state.Success() {
		return &ExitError{ProcessState: state}
	}
	return copyError
}

func (c *Cmd) Run() error {
	if err := c.Start(); err != nil {
		return err
	}
	return c.Wait()
}

func (c *Cmd) Output() ([]byte, error) {
	if c.Stdout != nil {
		return nil, errors.New("exec: Stdout already set")
	}
	var stdout bytes.Buffer
	c.Stdout = &stdout
	var stderr *bytes.Buffer
	if c.Stderr == nil {
		stderr = new(bytes.Buffer)
		c.Stderr = stderr
	}
	err := c.Run()
	if err != nil && stderr != nil {
		if ee, ok := err.(*ExitError); ok {
			ee.Stderr = stderr.Bytes()
		}
	}
	return stdout.Bytes(), err
}

func (c *Cmd) CombinedOutput() ([]byte, error) {
	if c.Stdout != nil {
		return nil, errors.New("exec: Stdout already set")
	}
	if c.Stderr != nil {
		return nil, errors.New("exec: Stderr already set")
	}
	var b bytes.Buffer
	c.Stdout = &b
	c.Stderr = &b
	err := c.Run()
	return b.Bytes(), err
}

// pipeEnd is a pipe end handed out before Start; the file is attached when the process starts.
type pipeEnd struct {
	f      *os.File
	closed bool
}

func (p *pipeEnd) set(f *os.File) { p.f = f }

func (p *pipeEnd) Read(b []byte) (int, error) {
	if p.f == nil || p.closed {
		return 0, os.ErrClosed
	}
	return p.f.Read(b)
}

func (p *pipeEnd) Write(b []byte) (int, error) {
	if p.f == nil || p.closed {
		return 0, os.ErrClosed
	}
	return p.f.Write(b)
}

func (p *pipeEnd) Close() error {
	if p.closed || p.f == nil {
		return nil
	}
	p.closed = true
	return p.f.Close()
}

func (p *pipeEnd) closeAfterWait() { p.Close() }

func (c *Cmd) pipe(i int) (*pipeEnd, error) {
	if c.Process != nil {
		return nil, errors.New("exec: " + []string{"StdinPipe", "StdoutPipe", "StderrPipe"}[i] + " after process started")
	}
	if (i == 0 && c.Stdin != nil) || (i == 1 && c.Stdout != nil) || (i == 2 && c.Stderr != nil) {
		return nil, errors.New("exec: " + []string{"Stdin", "Stdout", "Stderr"}[i] + " already set")
	}
	p := &pipeEnd{}
	c.userPipes[i] = p
	return p, nil
}

func (c *Cmd) StdinPipe() (io.WriteCloser, error) {
	p, err := c.pipe(0)
	if err != nil {
		return nil, err
	}
	return p, nil
}

func (c *Cmd) StdoutPipe() (io.ReadCloser, error) {
	p, err := c.pipe(1)
	if err != nil {
		return nil, err
	}
	return p, nil
}

func (c *Cmd) StderrPipe() (io.ReadCloser, error) {
	p, err := c.pipe(2)
	if err != nil {
		return nil, err
	}
	return p, nil
}
