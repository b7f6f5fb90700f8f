package fmt

import (
	"io"
	"os"
	"reflect"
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

// The natives format every operand but those that format themselves (Formatter), which the
// functions below run first, writing their text into the format in place of the directive.
func sprintf(format string, a ...any) string
func sprint(a ...any) string
func sprintln(a ...any) string

func Sprintf(format string, a ...any) string {
	if !anyFormatter(a) {
		return sprintf(format, a...)
	}
	return applyFormatters(format, a)
}

func Sprint(a ...any) string {
	if !anyFormatter(a) {
		return sprint(a...)
	}
	// Sprint's spacing as a format: a space between operands when neither is a string.
	var f []byte
	prevString := false
	for i, x := range a {
		isString := x != nil && reflect.TypeOf(x).Kind() == reflect.String
		if i > 0 && !isString && !prevString {
			f = append(f, ' ')
		}
		f = append(f, "%v"...)
		prevString = isString
	}
	return applyFormatters(string(f), a)
}

func Sprintln(a ...any) string {
	if !anyFormatter(a) {
		return sprintln(a...)
	}
	var f []byte
	for i := range a {
		if i > 0 {
			f = append(f, ' ')
		}
		f = append(f, "%v"...)
	}
	return applyFormatters(string(f)+"\n", a)
}

func anyFormatter(a []any) bool {
	for _, x := range a {
		if _, ok := x.(Formatter); ok {
			return true
		}
	}
	return false
}

// applyFormatters runs the Format method of each Formatter operand with its directive's flags,
// width, precision and verb, and formats the rest natively. A format that takes a width or
// precision from an operand ('*') or names operands by index ("%[2]d") is left to the natives.
func applyFormatters(format string, a []any) string {
	var out []byte
	var rest []any
	n := 0
	last := 0
	for i := 0; i < len(format); i++ {
		if format[i] != '%' {
			continue
		}
		start := i
		i++
		if i < len(format) && format[i] == '%' {
			continue
		}
		st := &state{}
		for ; i < len(format); i++ {
			c := format[i]
			if c == '+' || c == '-' || c == '#' || c == ' ' || c == '0' {
				st.flags += string(c)
				continue
			}
			break
		}
		// A width or precision '*' takes an int operand, passed on with the directive's own
		// operand unless that one formats itself.
		var stars []any
		star := func(v *int) bool {
			if n >= len(a) {
				return false
			}
			x := reflect.ValueOf(a[n])
			switch x.Kind() {
			case reflect.Int, reflect.Int8, reflect.Int16, reflect.Int32, reflect.Int64:
				*v = int(x.Int())
			case reflect.Uint, reflect.Uint8, reflect.Uint16, reflect.Uint32, reflect.Uint64, reflect.Uintptr:
				*v = int(x.Uint())
			default:
				return false
			}
			stars = append(stars, a[n])
			n++
			i++
			return true
		}
		if i < len(format) && format[i] == '*' {
			if !star(&st.wid) {
				return sprintf(format, a...)
			}
			st.widOK = true
			if st.wid < 0 {
				st.wid, st.flags = -st.wid, st.flags+"-"
			}
		}
		for ; i < len(format) && format[i] >= '0' && format[i] <= '9'; i++ {
			st.wid, st.widOK = st.wid*10+int(format[i]-'0'), true
		}
		if i < len(format) && format[i] == '.' {
			st.precOK = true
			i++
			if i < len(format) && format[i] == '*' {
				if !star(&st.prec) {
					return sprintf(format, a...)
				}
				if st.prec < 0 {
					st.prec, st.precOK = 0, false
				}
			}
			for ; i < len(format) && format[i] >= '0' && format[i] <= '9'; i++ {
				st.prec = st.prec*10 + int(format[i]-'0')
			}
		}
		if i >= len(format) {
			break
		}
		if format[i] == '[' {
			return sprintf(format, a...)
		}
		verb, size := rune(format[i]), 1
		if verb >= 0x80 {
			verb, size = decodeRune(format[i:])
		}
		if n < len(a) && verb != 'T' && verb != 'p' {
			if f, ok := a[n].(Formatter); ok {
				out = append(out, format[last:start]...)
				out = append(out, escapePercent(st.run(f, verb))...)
				last = i + size
				n++
				i += size - 1
				continue
			}
		}
		rest = append(rest, stars...)
		if n < len(a) {
			rest = append(rest, a[n])
		}
		n++
		i += size - 1
	}
	out = append(out, format[last:]...)
	rest = append(rest, a[min(n, len(a)):]...)
	return sprintf(string(out), rest...)
}

func min(a, b int) int {
	if a < b {
		return a
	}
	return b
}

func escapePercent(s string) string {
	var b []byte
	for i := 0; i < len(s); i++ {
		b = append(b, s[i])
		if s[i] == '%' {
			b = append(b, '%')
		}
	}
	return string(b)
}

func decodeRune(s string) (rune, int) {
	for i, r := range s {
		if i == 0 {
			return r, len(string(r))
		}
	}
	return 0xFFFD, 1
}

// state is the fmt.State a Format method writes to.
type state struct {
	buf           []byte
	wid, prec     int
	widOK, precOK bool
	flags         string
}

func (s *state) Write(b []byte) (int, error) {
	s.buf = append(s.buf, b...)
	return len(b), nil
}

func (s *state) WriteString(str string) (int, error) {
	s.buf = append(s.buf, str...)
	return len(str), nil
}

func (s *state) Width() (int, bool)     { return s.wid, s.widOK }
func (s *state) Precision() (int, bool) { return s.prec, s.precOK }

func (s *state) Flag(c int) bool {
	for i := 0; i < len(s.flags); i++ {
		if int(s.flags[i]) == c {
			// '-' overrides '0', as Go's fmt applies the flags.
			return c != '0' || !s.Flag('-')
		}
	}
	return false
}

// run calls f.Format; a panic in it is reported in the text, as Go's fmt does (a nil pointer
// receiver prints <nil>).
func (s *state) run(f Formatter, verb rune) (text string) {
	defer func() {
		if r := recover(); r != nil {
			if v := reflect.ValueOf(f); v.Kind() == reflect.Pointer && v.IsNil() {
				text = "<nil>"
				return
			}
			text = "%!" + string(verb) + "(PANIC=Format method: " + sprint(r) + ")"
		}
	}()
	f.Format(s, verb)
	return string(s.buf)
}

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
