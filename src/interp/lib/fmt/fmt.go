package fmt

import (
	"io"
	"os"
)

type Stringer interface {
	String() string
}

type GoStringer interface {
	GoString() string
}

type State interface {
	Write(b []byte) (n int, err error)
	Width() (wid int, ok bool)
	Precision() (prec int, ok bool)
	Flag(c int) bool
}

type Formatter interface {
	Format(f State, verb rune)
}

func Sprintf(format string, a ...any) string
func Sprint(a ...any) string
func Sprintln(a ...any) string

func Printf(format string, a ...any) (n int, err error) {
	s := Sprintf(format, a...)
	os.Stdout.WriteString(s)
	return len(s), nil
}

func Print(a ...any) (n int, err error) {
	s := Sprint(a...)
	os.Stdout.WriteString(s)
	return len(s), nil
}

func Println(a ...any) (n int, err error) {
	s := Sprintln(a...)
	os.Stdout.WriteString(s)
	return len(s), nil
}

func Fprintf(w io.Writer, format string, a ...any) (n int, err error) {
	return io.WriteString(w, Sprintf(format, a...))
}

func Fprint(w io.Writer, a ...any) (n int, err error) {
	return io.WriteString(w, Sprint(a...))
}

func Fprintln(w io.Writer, a ...any) (n int, err error) {
	return io.WriteString(w, Sprintln(a...))
}

type wrapError struct {
	msg string
	err error
}

func (e *wrapError) Error() string { return e.msg }
func (e *wrapError) Unwrap() error { return e.err }

type plainError struct{ s string }

func (e *plainError) Error() string { return e.s }

func Errorf(format string, a ...any) error {
	// %w formats its operand as %v does when that is an error, and the result wraps it.
	if i, at := wrapVerb(format); i >= 0 && i < len(a) {
		if e, ok := a[i].(error); ok {
			return &wrapError{Sprintf(format[:at]+"v"+format[at+1:], a...), e}
		}
	}
	return &plainError{Sprintf(format, a...)}
}

// wrapVerb returns the operand index and the byte offset of the first %w verb, or -1.
func wrapVerb(format string) (operand, at int) {
	n := 0
	for i := 0; i < len(format); i++ {
		if format[i] != '%' {
			continue
		}
		i++
		if i < len(format) && format[i] == '%' {
			continue
		}
		for i < len(format) && isFlagOrSize(format[i]) {
			if format[i] == '*' {
				n++
			}
			i++
		}
		if i < len(format) && format[i] == 'w' {
			return n, i
		}
		n++
	}
	return -1, -1
}

func isFlagOrSize(c byte) bool {
	return c == '+' || c == '-' || c == '#' || c == ' ' || c == '.' || c == '*' || c >= '0' && c <= '9'
}
