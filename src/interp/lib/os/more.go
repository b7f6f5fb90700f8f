package os

import (
	"errors"
	"syscall"
	"time"
)

// Expand replaces $var and ${var} in s by mapping(var). Besides names of letters, digits and
// underscores, a single shell special character ($*, $#, $1 ...) is a name; a $ followed by
// nothing of that kind stays as it is, and a malformed ${...} is dropped.
func Expand(s string, mapping func(string) string) string {
	var out []byte
	done := 0 // s[:done] is copied or replaced already
	for i := 0; i < len(s); i++ {
		if s[i] != '$' || i+1 >= len(s) {
			continue
		}
		name, width := shellName(s[i+1:])
		if name == "" && width == 0 {
			continue // a lone $: kept
		}
		out = append(out, s[done:i]...)
		if name != "" {
			out = append(out, mapping(name)...)
		}
		i += width
		done = i + 1
	}
	if out == nil {
		return s
	}
	return string(append(out, s[done:]...))
}

// ExpandEnv replaces $var and ${var} in s by the environment's values (empty when unset).
func ExpandEnv(s string) string { return Expand(s, Getenv) }

func isShellSpecial(c byte) bool {
	return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' ||
		('0' <= c && c <= '9')
}

func isNameByte(c byte) bool {
	return c == '_' || ('0' <= c && c <= '9') || ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')
}

// shellName reads the name after a $: the name and how many bytes it took. An empty name with a
// width is malformed syntax to drop; with width 0 there is no name at all.
func shellName(s string) (string, int) {
	if s[0] == '{' {
		if len(s) > 2 && isShellSpecial(s[1]) && s[2] == '}' {
			return s[1:2], 3
		}
		for i := 1; i < len(s); i++ {
			if s[i] == '}' {
				if i == 1 {
					return "", 2 // ${}
				}
				return s[1:i], i + 1
			}
		}
		return "", 1 // no closing brace: only the { goes
	}
	if isShellSpecial(s[0]) {
		return s[0:1], 1
	}
	n := 0
	for n < len(s) && isNameByte(s[n]) {
		n++
	}
	return s[:n], n
}

func Getpagesize() int { return syscall.Getpagesize() }
func Geteuid() int
func Getegid() int

func Getgroups() ([]int, error) {
	groups, e := getgroups()
	if e != 0 {
		return nil, NewSyscallError("getgroups", errno(e))
	}
	return groups, nil
}

// Clearenv deletes every environment variable.
func Clearenv()

// IsTimeout reports whether err says that a time-out occurred.
func IsTimeout(err error) bool {
	t, ok := underlyingError(err).(interface{ Timeout() bool })
	return ok && t.Timeout()
}

func Chown(name string, uid, gid int) error {
	return pathErr("chown", name, chownPath(name, uid, gid, true))
}

// Lchown changes the owner of a symbolic link itself.
func Lchown(name string, uid, gid int) error {
	return pathErr("lchown", name, chownPath(name, uid, gid, false))
}

// Chtimes sets the access and modification times; a zero time.Time leaves that time unchanged.
func Chtimes(name string, atime time.Time, mtime time.Time) error {
	return pathErr("chtimes", name, chtimesPath(name, timeArg(atime), timeArg(mtime)))
}

const keepTime = -1 // chtimesPath: leave this time as it is

func timeArg(t time.Time) int64 {
	if t.IsZero() {
		return keepTime
	}
	return t.UnixNano()
}

func Truncate(name string, size int64) error {
	return pathErr("truncate", name, truncatePath(name, size))
}

// Link makes newname a hard link to oldname.
func Link(oldname, newname string) error {
	if e := linkPath(oldname, newname); e != 0 {
		return &LinkError{"link", oldname, newname, errno(e)}
	}
	return nil
}

// Pipe returns a connected pair of files: reads from r return what is written to w.
func Pipe() (r *File, w *File, err error) {
	var p [2]int
	if err := syscall.Pipe2(p[:], syscall.O_CLOEXEC); err != nil {
		return nil, nil, NewSyscallError("pipe2", err)
	}
	return NewFile(uintptr(p[0]), "|0"), NewFile(uintptr(p[1]), "|1"), nil
}

func (f *File) fileErr(op string, err error) error {
	if err != nil {
		return &PathError{Op: op, Path: f.name, Err: err}
	}
	return nil
}

func (f *File) Chmod(mode FileMode) error {
	if err := f.checkValid("chmod"); err != nil {
		return err
	}
	return f.fileErr("chmod", syscall.Fchmod(f.fd, syscallMode(mode)))
}

func (f *File) Chown(uid, gid int) error {
	if err := f.checkValid("chown"); err != nil {
		return err
	}
	return f.fileErr("chown", syscall.Fchown(f.fd, uid, gid))
}

func (f *File) Truncate(size int64) error {
	if err := f.checkValid("truncate"); err != nil {
		return err
	}
	return f.fileErr("truncate", syscall.Ftruncate(f.fd, size))
}

func (f *File) Chdir() error {
	if err := f.checkValid("chdir"); err != nil {
		return err
	}
	return f.fileErr("chdir", syscall.Fchdir(f.fd))
}

// WriteAt writes len(b) bytes at offset off; files opened with O_APPEND refuse it, as in Go.
func (f *File) WriteAt(b []byte, off int64) (n int, err error) {
	if err := f.checkValid("write"); err != nil {
		return 0, err
	}
	if f.appendMode {
		return 0, errWriteAtInAppendMode
	}
	if off < 0 {
		return 0, &PathError{Op: "writeat", Path: f.name, Err: errors.New("negative offset")}
	}
	for len(b) > 0 {
		m, e := syscall.Pwrite(f.fd, b, off)
		if e != nil {
			return n, f.fileErr("write", e)
		}
		n += m
		b = b[m:]
		off += int64(m)
	}
	return n, nil
}

var errWriteAtInAppendMode = errors.New("os: invalid use of WriteAt on file opened with O_APPEND")

func getgroups() ([]int, int)
func chownPath(name string, uid, gid int, follow bool) int
func chtimesPath(name string, atime, mtime int64) int
func truncatePath(name string, size int64) int
func linkPath(from, to string) int
