package fmt

import (
	"errors"
	"io"
	"os"
	"reflect"
	"strconv"
	"unicode/utf8"
)

// Scanning: the interpreter's own, over the text read whole. Operands are pointers to the
// basic kinds (named types included); space-separated fields fill them in order.

// Scanner is implemented by values with their own scanning (called with a ScanState).
type Scanner interface {
	Scan(state ScanState, verb rune) error
}

// ScanState is what a Scanner sees; only the rune reading and token functions are provided.
type ScanState interface {
	ReadRune() (r rune, size int, err error)
	UnreadRune() error
	SkipSpace()
	Token(skipSpace bool, f func(rune) bool) (token []byte, err error)
	Width() (wid int, ok bool)
	Read(buf []byte) (n int, err error)
}

var errExpectedNewline = errors.New("expected newline")
var errUnexpectedNewline = errors.New("unexpected newline")

type scanText struct {
	s   string
	pos int
}

func (t *scanText) ReadRune() (rune, int, error) {
	if t.pos >= len(t.s) {
		return 0, 0, io.EOF
	}
	r, n := utf8.DecodeRuneInString(t.s[t.pos:])
	t.pos += n
	return r, n, nil
}

func (t *scanText) UnreadRune() error {
	if t.pos > 0 {
		_, n := utf8.DecodeLastRuneInString(t.s[:t.pos])
		t.pos -= n
	}
	return nil
}

func (t *scanText) SkipSpace() { t.skip(true) }

func (t *scanText) Token(skipSpace bool, f func(rune) bool) ([]byte, error) {
	if skipSpace {
		t.skip(true)
	}
	if f == nil {
		f = func(r rune) bool { return !isSpace(r) }
	}
	start := t.pos
	for t.pos < len(t.s) {
		r, n := utf8.DecodeRuneInString(t.s[t.pos:])
		if !f(r) {
			break
		}
		t.pos += n
	}
	return []byte(t.s[start:t.pos]), nil
}

func (t *scanText) Width() (int, bool) { return 0, false }

func (t *scanText) Read(buf []byte) (int, error) {
	return 0, errors.New("ScanState's Read should not be called. Use ReadRune")
}

func isSpace(r rune) bool {
	return r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f' || r == 0x85 || r == 0xA0
}

// skip passes spaces, and newlines too when nl is true.
func (t *scanText) skip(nl bool) {
	for t.pos < len(t.s) {
		c := t.s[t.pos]
		if c == '\n' && !nl {
			return
		}
		r, n := utf8.DecodeRuneInString(t.s[t.pos:])
		if !isSpace(r) {
			return
		}
		t.pos += n
	}
}

func (t *scanText) word(accept func(c byte, i int) bool) string {
	start := t.pos
	for t.pos < len(t.s) && accept(t.s[t.pos], t.pos-start) {
		t.pos++
	}
	return t.s[start:t.pos]
}

func isDigitIn(c byte, base int) bool {
	switch {
	case c >= '0' && c <= '9':
		return int(c-'0') < base
	case c >= 'a' && c <= 'z':
		return int(c-'a')+10 < base
	case c >= 'A' && c <= 'Z':
		return int(c-'A')+10 < base
	}
	return c == '_'
}

// scanOne fills the operand arg from the text at t's position with verb ('v' for Scan).
func (t *scanText) scanOne(arg any, verb rune) error {
	if sc, ok := arg.(Scanner); ok {
		return sc.Scan(t, verb)
	}
	v := reflect.ValueOf(arg)
	if v.Kind() != reflect.Pointer || v.IsNil() {
		return errors.New("can't scan type: " + v.Type().String())
	}
	e := v.Elem()
	if verb == 'c' {
		r, _, err := t.ReadRune()
		if err != nil {
			return io.ErrUnexpectedEOF
		}
		switch e.Kind() {
		case reflect.Int, reflect.Int8, reflect.Int16, reflect.Int32, reflect.Int64:
			e.SetInt(int64(r))
			return nil
		case reflect.Uint, reflect.Uint8, reflect.Uint16, reflect.Uint32, reflect.Uint64, reflect.Uintptr:
			e.SetUint(uint64(r))
			return nil
		}
		return errors.New("bad verb '%" + string(verb) + "' for " + e.Type().String())
	}
	if t.pos >= len(t.s) {
		return io.ErrUnexpectedEOF
	}
	switch e.Kind() {
	case reflect.Bool:
		w := t.word(func(c byte, _ int) bool { return c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' })
		b, err := strconv.ParseBool(w)
		if err != nil {
			return errors.New("syntax error scanning boolean")
		}
		e.SetBool(b)
	case reflect.Int, reflect.Int8, reflect.Int16, reflect.Int32, reflect.Int64,
		reflect.Uint, reflect.Uint8, reflect.Uint16, reflect.Uint32, reflect.Uint64, reflect.Uintptr:
		base, prefixed := 10, verb == 'v'
		switch verb {
		case 'b':
			base = 2
		case 'o':
			base = 8
		case 'x', 'X':
			base = 16
		}
		start := t.pos
		if t.pos < len(t.s) && (t.s[t.pos] == '+' || t.s[t.pos] == '-') {
			t.pos++
		}
		if prefixed && t.pos+1 < len(t.s) && t.s[t.pos] == '0' {
			switch t.s[t.pos+1] {
			case 'x', 'X':
				base = 16
				t.pos += 2
			case 'b', 'B':
				base = 2
				t.pos += 2
			case 'o', 'O':
				base = 8
				t.pos += 2
			}
		}
		digits := t.word(func(c byte, _ int) bool { return isDigitIn(c, base) })
		if digits == "" {
			return errors.New("expected integer")
		}
		text := t.s[start:t.pos]
		parseBase := base
		if prefixed {
			parseBase = 0
		}
		bits := e.Type().Bits()
		if e.Kind() >= reflect.Uint && e.Kind() <= reflect.Uintptr {
			u, err := strconv.ParseUint(text, parseBase, bits)
			if err != nil {
				return numError(err, text)
			}
			e.SetUint(u)
		} else {
			n, err := strconv.ParseInt(text, parseBase, bits)
			if err != nil {
				return numError(err, text)
			}
			e.SetInt(n)
		}
	case reflect.Float32, reflect.Float64:
		w := t.float()
		f, err := strconv.ParseFloat(w, e.Type().Bits())
		if err != nil {
			return numError(err, w)
		}
		e.SetFloat(f)
	case reflect.Complex64, reflect.Complex128:
		w := t.word(func(c byte, _ int) bool { return !isSpace(rune(c)) })
		c, err := strconv.ParseComplex(w, e.Type().Bits())
		if err != nil {
			return numError(err, w)
		}
		e.SetComplex(c)
	case reflect.String:
		s, err := t.str(verb)
		if err != nil {
			return err
		}
		e.SetString(s)
	case reflect.Slice:
		if e.Type().Elem().Kind() != reflect.Uint8 {
			return errors.New("can't scan type: " + v.Type().String())
		}
		s, err := t.str(verb)
		if err != nil {
			return err
		}
		e.SetBytes([]byte(s))
	default:
		return errors.New("can't scan type: " + v.Type().String())
	}
	return nil
}

func numError(err error, text string) error {
	if ne, ok := err.(*strconv.NumError); ok && ne.Err == strconv.ErrRange {
		return errors.New("integer overflow on token " + text)
	}
	return errors.New("bad number syntax: " + text)
}

func (t *scanText) float() string {
	return t.word(func(c byte, i int) bool {
		return c >= '0' && c <= '9' || c == '.' || c == 'e' || c == 'E' || c == '_' || c == 'x' ||
			c == 'X' || c == 'p' || c == 'P' || c >= 'a' && c <= 'f' || c >= 'A' && c <= 'F' ||
			c == 'i' || c == 'n' || c == 'I' || c == 'N' ||
			(c == '+' || c == '-') && (i == 0 || t.pos > 0 && (t.s[t.pos-1]|0x20 == 'e' || t.s[t.pos-1]|0x20 == 'p'))
	})
}

func (t *scanText) str(verb rune) (string, error) {
	if verb == 'q' {
		if t.pos >= len(t.s) || (t.s[t.pos] != '"' && t.s[t.pos] != '`') {
			return "", errors.New("expected quoted string")
		}
		q := t.s[t.pos]
		end := t.pos + 1
		for end < len(t.s) && t.s[end] != q {
			if t.s[end] == '\\' && q == '"' {
				end++
			}
			end++
		}
		if end >= len(t.s) {
			return "", io.ErrUnexpectedEOF
		}
		s, err := strconv.Unquote(t.s[t.pos : end+1])
		t.pos = end + 1
		return s, err
	}
	return t.word(func(c byte, _ int) bool { return !isSpace(rune(c)) }), nil
}

// scanFields fills args from space-separated fields; with lines, a newline ends the input.
func (t *scanText) scanFields(lines bool, args []any) (n int, err error) {
	for _, arg := range args {
		t.skip(!lines)
		if t.pos >= len(t.s) {
			return n, io.EOF
		}
		if lines && t.s[t.pos] == '\n' {
			return n, errUnexpectedNewline
		}
		if err := t.scanOne(arg, 'v'); err != nil {
			return n, err
		}
		n++
	}
	if lines {
		t.skip(false)
		if t.pos < len(t.s) && t.s[t.pos] != '\n' {
			return n, errExpectedNewline
		}
	}
	return n, nil
}

// scanFormat fills args as format says: spaces match any run of spaces, other text must match
// itself, and each verb reads its operand.
func (t *scanText) scanFormat(format string, args []any) (n int, err error) {
	for i := 0; i < len(format); {
		c := format[i]
		if c != '%' {
			if isSpace(rune(c)) {
				for i < len(format) && isSpace(rune(format[i])) {
					i++
				}
				t.skip(true)
				continue
			}
			if t.pos >= len(t.s) {
				return n, io.ErrUnexpectedEOF
			}
			if t.s[t.pos] != c {
				return n, errors.New("input does not match format")
			}
			t.pos++
			i++
			continue
		}
		i++
		for i < len(format) && (format[i] >= '0' && format[i] <= '9' || format[i] == '+' || format[i] == '-' || format[i] == '#') {
			i++
		}
		if i >= len(format) {
			return n, errors.New("missing verb: % at end of format string")
		}
		verb, w := utf8.DecodeRuneInString(format[i:])
		i += w
		if verb == '%' {
			t.skip(true)
			if t.pos >= len(t.s) || t.s[t.pos] != '%' {
				return n, errors.New("missing literal %")
			}
			t.pos++
			continue
		}
		if n >= len(args) {
			return n, errors.New("too few operands for format '%" + string(verb) + "'")
		}
		if verb != 'c' {
			t.skip(false)
		}
		if err := t.scanOne(args[n], verb); err != nil {
			return n, err
		}
		n++
	}
	if n < len(args) {
		return n, errors.New("too many operands")
	}
	return n, nil
}

// readLine reads up to and including a newline, one byte at a time so nothing after the line
// is consumed.
func readLine(r io.Reader) string {
	var line []byte
	var b [1]byte
	for {
		n, err := r.Read(b[:])
		if n > 0 {
			line = append(line, b[0])
			if b[0] == '\n' {
				break
			}
		}
		if err != nil {
			break
		}
	}
	return string(line)
}

func Sscan(str string, a ...any) (n int, err error) {
	return (&scanText{s: str}).scanFields(false, a)
}

func Sscanln(str string, a ...any) (n int, err error) {
	return (&scanText{s: str}).scanFields(true, a)
}

func Sscanf(str string, format string, a ...any) (n int, err error) {
	return (&scanText{s: str}).scanFormat(format, a)
}

// Fscan reads whole lines until the operands are filled; what is left of the last line is
// dropped (Go leaves it in the reader).
func Fscan(r io.Reader, a ...any) (n int, err error) {
	text := ""
	for {
		line := readLine(r)
		text += line
		n, err = Sscan(text, a...)
		if line == "" || (err != io.EOF && err != io.ErrUnexpectedEOF) {
			return n, err
		}
	}
}

func Fscanln(r io.Reader, a ...any) (n int, err error) { return Sscanln(readLine(r), a...) }

func Fscanf(r io.Reader, format string, a ...any) (n int, err error) {
	return Sscanf(readLine(r), format, a...)
}

func Scan(a ...any) (n int, err error) { return Fscan(os.Stdin, a...) }

func Scanln(a ...any) (n int, err error) { return Fscanln(os.Stdin, a...) }

func Scanf(format string, a ...any) (n int, err error) { return Fscanf(os.Stdin, format, a...) }
