package os

import (
	"errors"
	"io"
	"io/fs"
	"sort"
	"syscall"
	"time"
	"unsafe"
)

// File is an open file descriptor. Reads and writes of files other than the standard streams
// go to the descriptor; Stdout and Stderr go through the interpreter's output writers.
type File struct {
	fd      int
	name    string
	dirents []DirEntry // pending directory entries for ReadDir/Readdir with n > 0
	dirRead bool
	// Opened with O_APPEND: WriteAt is refused, as the kernel would ignore its offset.
	appendMode bool
}

var (
	Stdin  = NewFile(0, "/dev/stdin")
	Stdout = NewFile(1, "/dev/stdout")
	Stderr = NewFile(2, "/dev/stderr")
)

var Args = runtimeArgs()

type PathError = fs.PathError
type FileInfo = fs.FileInfo
type FileMode = fs.FileMode
type DirEntry = fs.DirEntry

var (
	ErrInvalid    = fs.ErrInvalid
	ErrPermission = fs.ErrPermission
	ErrExist      = fs.ErrExist
	ErrNotExist   = fs.ErrNotExist
	ErrClosed     = fs.ErrClosed
)

const (
	ModeDir        = fs.ModeDir
	ModeAppend     = fs.ModeAppend
	ModeExclusive  = fs.ModeExclusive
	ModeTemporary  = fs.ModeTemporary
	ModeSymlink    = fs.ModeSymlink
	ModeDevice     = fs.ModeDevice
	ModeNamedPipe  = fs.ModeNamedPipe
	ModeSocket     = fs.ModeSocket
	ModeSetuid     = fs.ModeSetuid
	ModeSetgid     = fs.ModeSetgid
	ModeCharDevice = fs.ModeCharDevice
	ModeSticky     = fs.ModeSticky
	ModeIrregular  = fs.ModeIrregular
	ModeType       = fs.ModeType
	ModePerm       = fs.ModePerm
)

const (
	O_RDONLY int = 0x0
	O_WRONLY int = 0x1
	O_RDWR   int = 0x2
	O_APPEND int = 0x400
	O_CREATE int = 0x40
	O_EXCL   int = 0x80
	O_SYNC   int = 0x101000
	O_TRUNC  int = 0x200
)

const (
	PathSeparator     = '/'
	PathListSeparator = ':'
	DevNull           = "/dev/null"
)

func IsPathSeparator(c uint8) bool { return c == PathSeparator }

// errno is a host error number: syscall.Errno, as in Go, so errors.Is(err, syscall.ENOENT)
// holds for the errors of this package.
type errno = syscall.Errno

func underlyingErrorIs(err, target error) bool {
	if err == target {
		return true
	}
	e, ok := err.(errno)
	return ok && e.Is(target)
}

func underlyingError(err error) error {
	switch err := err.(type) {
	case *PathError:
		return err.Err
	case *LinkError:
		return err.Err
	case *SyscallError:
		return err.Err
	}
	return err
}

func IsExist(err error) bool      { return underlyingErrorIs(underlyingError(err), ErrExist) }
func IsNotExist(err error) bool   { return underlyingErrorIs(underlyingError(err), ErrNotExist) }
func IsPermission(err error) bool { return underlyingErrorIs(underlyingError(err), ErrPermission) }

type LinkError struct {
	Op  string
	Old string
	New string
	Err error
}

func (e *LinkError) Error() string { return e.Op + " " + e.Old + " " + e.New + ": " + e.Err.Error() }
func (e *LinkError) Unwrap() error { return e.Err }

type SyscallError struct {
	Syscall string
	Err     error
}

func (e *SyscallError) Error() string { return e.Syscall + ": " + e.Err.Error() }
func (e *SyscallError) Unwrap() error { return e.Err }

// Timeout reports whether the error is a time-out.
func (e *SyscallError) Timeout() bool {
	t, ok := e.Err.(interface{ Timeout() bool })
	return ok && t.Timeout()
}

// NewSyscallError wraps err with the system call's name; nil stays nil.
func NewSyscallError(syscall string, err error) error {
	if err == nil {
		return nil
	}
	return &SyscallError{syscall, err}
}

// ErrDeadlineExceeded is what I/O past a deadline returns; internal/poll returns this very
// value, so errors.Is matches it against network errors too.
var ErrDeadlineExceeded error = &DeadlineExceededError{}

type DeadlineExceededError struct{}

func (e *DeadlineExceededError) Error() string   { return "i/o timeout" }
func (e *DeadlineExceededError) Timeout() bool   { return true }
func (e *DeadlineExceededError) Temporary() bool { return true }

func pathErr(op, path string, e int) error {
	if e == 0 {
		return nil
	}
	return &PathError{Op: op, Path: path, Err: errno(e)}
}

func NewFile(fd uintptr, name string) *File { return &File{fd: int(fd), name: name} }

func OpenFile(name string, flag int, perm FileMode) (*File, error) {
	fd, e := openFd(name, flag, int(syscallMode(perm)))
	if e != 0 {
		return nil, pathErr("open", name, e)
	}
	return &File{fd: fd, name: name, appendMode: flag&O_APPEND != 0}, nil
}

func Open(name string) (*File, error) { return OpenFile(name, O_RDONLY, 0) }

func Create(name string) (*File, error) {
	return OpenFile(name, O_RDWR|O_CREATE|O_TRUNC, 0666)
}

func syscallMode(i FileMode) uint32 {
	o := uint32(i.Perm())
	if i&ModeSetuid != 0 {
		o |= 0o4000
	}
	if i&ModeSetgid != 0 {
		o |= 0o2000
	}
	if i&ModeSticky != 0 {
		o |= 0o1000
	}
	return o
}

func (f *File) checkValid(op string) error {
	if f == nil {
		return ErrInvalid
	}
	if f.fd < 0 {
		return &PathError{Op: op, Path: f.name, Err: ErrClosed}
	}
	return nil
}

func (f *File) Name() string { return f.name }

func (f *File) Fd() uintptr {
	if f == nil {
		return ^uintptr(0)
	}
	return uintptr(f.fd)
}

func (f *File) Read(b []byte) (n int, err error) {
	if err := f.checkValid("read"); err != nil {
		return 0, err
	}
	if len(b) == 0 {
		return 0, nil
	}
	n, e := readFd(f.fd, b)
	if e != 0 {
		return 0, pathErr("read", f.name, e)
	}
	if n == 0 {
		return 0, io.EOF
	}
	return n, nil
}

// ReadAt reads len(b) bytes from offset off, or fewer with an error (io.EOF at the end).
func (f *File) ReadAt(b []byte, off int64) (n int, err error) {
	if err := f.checkValid("read"); err != nil {
		return 0, err
	}
	if off < 0 {
		return 0, &PathError{Op: "readat", Path: f.name, Err: errors.New("negative offset")}
	}
	for len(b) > 0 {
		m, e := preadFd(f.fd, b, off)
		if e != 0 {
			return n, pathErr("read", f.name, e)
		}
		if m == 0 {
			return n, io.EOF
		}
		n += m
		b = b[m:]
		off += int64(m)
	}
	return n, nil
}

func (f *File) Write(b []byte) (n int, err error) { return f.WriteString(string(b)) }

func (f *File) WriteString(s string) (n int, err error) {
	if err := f.checkValid("write"); err != nil {
		return 0, err
	}
	if f.fd == 1 || f.fd == 2 {
		writeFd(f.fd, s)
		return len(s), nil
	}
	n, e := writeRaw(f.fd, s)
	if e != 0 {
		return n, pathErr("write", f.name, e)
	}
	return n, nil
}

func (f *File) Seek(offset int64, whence int) (ret int64, err error) {
	if err := f.checkValid("seek"); err != nil {
		return 0, err
	}
	r, e := seekFd(f.fd, offset, whence)
	if e != 0 {
		return 0, pathErr("seek", f.name, e)
	}
	return r, nil
}

func (f *File) Close() error {
	if f == nil {
		return ErrInvalid
	}
	if f.fd < 0 {
		return &PathError{Op: "close", Path: f.name, Err: ErrClosed}
	}
	fd := f.fd
	f.fd = -1
	if fd <= 2 {
		return nil // the standard streams stay open for the rest of the program
	}
	return pathErr("close", f.name, closeFd(fd))
}

func (f *File) Stat() (FileInfo, error) {
	if err := f.checkValid("stat"); err != nil {
		return nil, err
	}
	var st fileStat
	e := fstatFd(f.fd, &st.size, &st.mode, &st.mtime)
	if e != 0 {
		return nil, pathErr("stat", f.name, e)
	}
	st.name = basename(f.name)
	return &st, nil
}

func (f *File) Sync() error {
	if err := f.checkValid("sync"); err != nil {
		return err
	}
	return f.fileErr("sync", syscall.Fsync(f.fd))
}

func (f *File) readAllDir() error {
	if f.dirRead {
		return nil
	}
	entries, err := ReadDir(f.name)
	if err != nil {
		if pe, ok := err.(*PathError); ok {
			pe.Op = "readdirent" // the file is open: listing it is what failed
		}
		return err
	}
	f.dirents = entries
	f.dirRead = true
	return nil
}

func (f *File) ReadDir(n int) ([]DirEntry, error) {
	if err := f.checkValid("readdir"); err != nil {
		return nil, err
	}
	if err := f.readAllDir(); err != nil {
		return nil, err
	}
	if n <= 0 {
		out := f.dirents
		f.dirents = nil
		return out, nil
	}
	if len(f.dirents) == 0 {
		return nil, io.EOF
	}
	if n > len(f.dirents) {
		n = len(f.dirents)
	}
	out := f.dirents[:n]
	f.dirents = f.dirents[n:]
	return out, nil
}

func (f *File) Readdir(n int) ([]FileInfo, error) {
	entries, err := f.ReadDir(n)
	infos := make([]FileInfo, 0, len(entries))
	for _, e := range entries {
		info, ierr := e.Info()
		if ierr != nil {
			continue // removed since it was listed
		}
		infos = append(infos, info)
	}
	return infos, err
}

func (f *File) Readdirnames(n int) (names []string, err error) {
	entries, err := f.ReadDir(n)
	for _, e := range entries {
		names = append(names, e.Name())
	}
	return names, err
}

type fileStat struct {
	name  string
	size  int64
	mode  uint32 // st_mode
	mtime int64  // nanoseconds since the epoch
}

func (fs *fileStat) Name() string       { return fs.name }
func (fs *fileStat) Size() int64        { return fs.size }
func (fs *fileStat) ModTime() time.Time { return time.Unix(0, fs.mtime) }
func (fs *fileStat) IsDir() bool        { return fs.Mode().IsDir() }
func (fs *fileStat) Sys() any           { return nil }

func (fs *fileStat) Mode() FileMode {
	m := FileMode(fs.mode & 0o777)
	switch fs.mode & 0o170000 {
	case 0o060000:
		m |= ModeDevice
	case 0o020000:
		m |= ModeDevice | ModeCharDevice
	case 0o040000:
		m |= ModeDir
	case 0o010000:
		m |= ModeNamedPipe
	case 0o120000:
		m |= ModeSymlink
	case 0o140000:
		m |= ModeSocket
	}
	if fs.mode&0o4000 != 0 {
		m |= ModeSetuid
	}
	if fs.mode&0o2000 != 0 {
		m |= ModeSetgid
	}
	if fs.mode&0o1000 != 0 {
		m |= ModeSticky
	}
	return m
}

func basename(name string) string {
	i := len(name) - 1
	for i > 0 && name[i] == '/' {
		name = name[0:i]
		i--
	}
	for i--; i >= 0; i-- {
		if name[i] == '/' {
			name = name[i+1:]
			break
		}
	}
	return name
}

func statOp(op, name string, follow bool) (FileInfo, error) {
	var st fileStat
	if e := statPath(name, follow, &st.size, &st.mode, &st.mtime); e != 0 {
		return nil, pathErr(op, name, e)
	}
	st.name = basename(name)
	return &st, nil
}

func Stat(name string) (FileInfo, error)  { return statOp("stat", name, true) }
func Lstat(name string) (FileInfo, error) { return statOp("lstat", name, false) }

type dirEntry struct {
	dir  string
	name string
	typ  FileMode
}

func (d *dirEntry) Name() string            { return d.name }
func (d *dirEntry) IsDir() bool             { return d.typ.IsDir() }
func (d *dirEntry) Type() FileMode          { return d.typ }
func (d *dirEntry) Info() (FileInfo, error) { return Lstat(d.dir + "/" + d.name) }
func (d *dirEntry) String() string          { return fs.FileMode(d.typ).String()[:1] + " " + d.name }

func ReadDir(name string) ([]DirEntry, error) {
	names, modes, e := readDirNames(name)
	if e != 0 {
		return nil, pathErr("open", name, e)
	}
	entries := make([]DirEntry, len(names))
	for i, n := range names {
		st := fileStat{mode: uint32(modes[i])}
		entries[i] = &dirEntry{dir: name, name: n, typ: st.Mode().Type()}
	}
	sort.Slice(entries, func(i, j int) bool { return entries[i].Name() < entries[j].Name() })
	return entries, nil
}

func ReadFile(name string) ([]byte, error) {
	f, err := Open(name)
	if err != nil {
		return nil, err
	}
	defer f.Close()
	data, e := readWhole(f.fd)
	if e != 0 {
		return nil, pathErr("read", name, e)
	}
	return data, nil
}

func WriteFile(name string, data []byte, perm FileMode) error {
	f, err := OpenFile(name, O_WRONLY|O_CREATE|O_TRUNC, perm)
	if err != nil {
		return err
	}
	_, err = f.Write(data)
	if err1 := f.Close(); err1 != nil && err == nil {
		err = err1
	}
	return err
}

func Mkdir(name string, perm FileMode) error {
	return pathErr("mkdir", name, mkdirPath(name, int(syscallMode(perm))))
}

func MkdirAll(path string, perm FileMode) error {
	dir, err := Stat(path)
	if err == nil {
		if dir.IsDir() {
			return nil
		}
		return &PathError{Op: "mkdir", Path: path, Err: errno(20)} // ENOTDIR
	}
	i := len(path)
	for i > 0 && path[i-1] == '/' {
		i--
	}
	j := i
	for j > 0 && path[j-1] != '/' {
		j--
	}
	if j > 1 {
		if err = MkdirAll(path[:j-1], perm); err != nil {
			return err
		}
	}
	err = Mkdir(path, perm)
	if err != nil {
		dir, err1 := Lstat(path)
		if err1 == nil && dir.IsDir() {
			return nil
		}
		return err
	}
	return nil
}

func Remove(name string) error { return pathErr("remove", name, removePath(name)) }

// RemoveAll removes name and everything under it, never following symbolic links.
func RemoveAll(path string) error {
	if path == "" {
		return nil
	}
	if path == "." || len(path) >= 2 && path[len(path)-2:] == "/." {
		return &PathError{Op: "RemoveAll", Path: path, Err: errno(22)} // EINVAL
	}
	return pathErr("unlinkat", path, removeTree(path))
}

func Rename(oldpath, newpath string) error {
	if e := renamePath(oldpath, newpath); e != 0 {
		return &LinkError{"rename", oldpath, newpath, errno(e)}
	}
	return nil
}

func Symlink(oldname, newname string) error {
	if e := symlinkPath(oldname, newname); e != 0 {
		return &LinkError{"symlink", oldname, newname, errno(e)}
	}
	return nil
}

func Chmod(name string, mode FileMode) error {
	return pathErr("chmod", name, chmodPath(name, int(syscallMode(mode))))
}

func Chdir(dir string) error { return pathErr("chdir", dir, chdirPath(dir)) }

func Getwd() (dir string, err error) {
	d, e := getwd()
	if e != 0 {
		return "", &SyscallError{"getwd", errno(e)}
	}
	return d, nil
}

func TempDir() string {
	dir := Getenv("TMPDIR")
	if dir == "" {
		dir = "/tmp"
	}
	return dir
}

var errPatternHasSeparator = errors.New("pattern contains path separator")

func prefixAndSuffix(pattern string) (prefix, suffix string, err error) {
	for i := 0; i < len(pattern); i++ {
		if pattern[i] == '/' {
			return "", "", errPatternHasSeparator
		}
	}
	for i := len(pattern) - 1; i >= 0; i-- {
		if pattern[i] == '*' {
			return pattern[:i], pattern[i+1:], nil
		}
	}
	return pattern, "", nil
}

func joinPath(dir, name string) string {
	if len(dir) > 0 && dir[len(dir)-1] == '/' {
		return dir + name
	}
	return dir + "/" + name
}

func CreateTemp(dir, pattern string) (*File, error) {
	if dir == "" {
		dir = TempDir()
	}
	prefix, suffix, err := prefixAndSuffix(pattern)
	if err != nil {
		return nil, &PathError{Op: "createtemp", Path: pattern, Err: err}
	}
	prefix = joinPath(dir, prefix)
	try := 0
	for {
		name := prefix + randomSuffix() + suffix
		f, err := OpenFile(name, O_RDWR|O_CREATE|O_EXCL, 0600)
		if IsExist(err) {
			if try++; try < 10000 {
				continue
			}
			return nil, &PathError{Op: "createtemp", Path: prefix + "*" + suffix, Err: ErrExist}
		}
		return f, err
	}
}

func MkdirTemp(dir, pattern string) (string, error) {
	if dir == "" {
		dir = TempDir()
	}
	prefix, suffix, err := prefixAndSuffix(pattern)
	if err != nil {
		return "", &PathError{Op: "mkdirtemp", Path: pattern, Err: err}
	}
	prefix = joinPath(dir, prefix)
	try := 0
	for {
		name := prefix + randomSuffix() + suffix
		err := Mkdir(name, 0700)
		if err == nil {
			return name, nil
		}
		if IsExist(err) {
			if try++; try < 10000 {
				continue
			}
			return "", &PathError{Op: "mkdirtemp", Path: dir + "/" + prefix + "*" + suffix, Err: ErrExist}
		}
		if IsNotExist(err) {
			if _, err := Stat(dir); IsNotExist(err) {
				return "", err
			}
		}
		return "", err
	}
}

func LookupEnv(key string) (string, bool)
func Setenv(key, value string) error {
	if e := setenv(key, value); e != 0 {
		return &SyscallError{"setenv", errno(e)}
	}
	return nil
}
func Unsetenv(key string) error {
	unsetenv(key)
	return nil
}
func Environ() []string

func Hostname() (name string, err error) {
	h, e := hostname()
	if e != 0 {
		return "", &SyscallError{"gethostname", errno(e)}
	}
	return h, nil
}

// Process is a started child process (see os/exec).
type Process struct {
	Pid int
	h   unsafe.Pointer
}

type Signal interface {
	String() string
	Signal()
}

var (
	Interrupt Signal = syscall.SIGINT
	Kill      Signal = syscall.SIGKILL
)

var errProcessDone = errors.New("os: process already finished")

func (p *Process) Signal(sig Signal) error {
	if p == nil || p.h == nil {
		return errors.New("os: process not initialized")
	}
	s, ok := sig.(syscall.Signal)
	if !ok {
		return errors.New("os: unsupported signal type")
	}
	if !signalProcess(p.h, int(s)) {
		return errProcessDone
	}
	return nil
}

func (p *Process) Kill() error { return p.Signal(Kill) }

func (p *Process) Release() error { return nil }

// Wait waits for the process to exit; a second Wait returns an error, as Go's does.
func (p *Process) Wait() (*ProcessState, error) {
	if p == nil || p.h == nil {
		return nil, errors.New("os: process not initialized")
	}
	code, sig, errText := waitProcess(p.h)
	if errText != "" {
		return nil, &SyscallError{"wait", errors.New(errText)}
	}
	return &ProcessState{pid: p.Pid, code: code, signal: sig}, nil
}

type ProcessState struct {
	pid    int
	code   int
	signal int
}

func (p *ProcessState) Pid() int { return p.pid }

func (p *ProcessState) Exited() bool { return p != nil && p.signal == 0 }

func (p *ProcessState) Success() bool { return p.Exited() && p.code == 0 }

func (p *ProcessState) Sys() any { return nil }

func (p *ProcessState) ExitCode() int {
	if p == nil || p.signal != 0 {
		return -1
	}
	return p.code
}

func (p *ProcessState) String() string {
	if p == nil {
		return "<nil>"
	}
	if p.signal != 0 {
		return "signal: " + signalText(p.signal)
	}
	return "exit status " + itoa(p.code)
}

func itoa(v int) string {
	if v == 0 {
		return "0"
	}
	neg := v < 0
	if neg {
		v = -v
	}
	var b [20]byte
	i := len(b)
	for v > 0 {
		i--
		b[i] = byte('0' + v%10)
		v /= 10
	}
	if neg {
		i--
		b[i] = '-'
	}
	return string(b[i:])
}

func Executable() (string, error) {
	p, e := readlink("/proc/self/exe")
	if e != 0 {
		return "", pathErr("readlink", "/proc/self/exe", e)
	}
	return p, nil
}

func Readlink(name string) (string, error) {
	p, e := readlink(name)
	if e != 0 {
		return "", pathErr("readlink", name, e)
	}
	return p, nil
}

func Getuid() int
func Getgid() int
func Getppid() int

func writeFd(fd int, s string)
func runtimeArgs() []string
func Exit(code int)
func Getenv(key string) string
func Getpid() int

func errnoText(e int) string
func signalText(sig int) string
func openFd(name string, flag int, perm int) (fd int, errno int)
func readFd(fd int, b []byte) (n int, errno int)
func readWhole(fd int) (data []byte, errno int)
func preadFd(fd int, b []byte, off int64) (n int, errno int)
func writeRaw(fd int, s string) (n int, errno int)
func seekFd(fd int, offset int64, whence int) (int64, int)
func closeFd(fd int) int
func fstatFd(fd int, size *int64, mode *uint32, mtime *int64) int
func statPath(name string, follow bool, size *int64, mode *uint32, mtime *int64) int
func readDirNames(name string) (names []string, modes []int, errno int)
func mkdirPath(name string, perm int) int
func removePath(name string) int
func removeTree(name string) int
func renamePath(from, to string) int
func symlinkPath(from, to string) int
func chmodPath(name string, perm int) int
func chdirPath(name string) int
func getwd() (string, int)
func readlink(name string) (string, int)
func randomSuffix() string
func setenv(key, value string) int
func unsetenv(key string)
func hostname() (string, int)
func signalProcess(h unsafe.Pointer, sig int) bool
func waitProcess(h unsafe.Pointer) (code int, signal int, errText string)

// DirFS returns a file system (an fs.FS) for the tree of files rooted at dir.
func DirFS(dir string) fs.FS { return dirFS(dir) }

type dirFS string

func (dir dirFS) join(op, name string) (string, error) {
	if !fs.ValidPath(name) {
		return "", &PathError{Op: op, Path: name, Err: ErrInvalid}
	}
	return string(dir) + "/" + name, nil
}

func (dir dirFS) Open(name string) (fs.File, error) {
	full, err := dir.join("open", name)
	if err != nil {
		return nil, err
	}
	f, err := Open(full)
	if err != nil {
		return nil, err
	}
	return f, nil
}

func (dir dirFS) Stat(name string) (fs.FileInfo, error) {
	full, err := dir.join("stat", name)
	if err != nil {
		return nil, err
	}
	return Stat(full)
}

// UserHomeDir is $HOME.
func UserHomeDir() (string, error) {
	if v := Getenv("HOME"); v != "" {
		return v, nil
	}
	return "", errors.New("$HOME is not defined")
}

// UserCacheDir is $XDG_CACHE_HOME, else $HOME/.cache.
func UserCacheDir() (string, error) { return xdgDir("XDG_CACHE_HOME", "/.cache") }

// UserConfigDir is $XDG_CONFIG_HOME, else $HOME/.config.
func UserConfigDir() (string, error) { return xdgDir("XDG_CONFIG_HOME", "/.config") }

func xdgDir(env, underHome string) (string, error) {
	if dir := Getenv(env); dir != "" {
		if dir[0] != '/' {
			return "", errors.New("path in $" + env + " is relative")
		}
		return dir, nil
	}
	if home := Getenv("HOME"); home != "" {
		return home + underHome, nil
	}
	return "", errors.New("neither $" + env + " nor $HOME are defined")
}
