// Packages strings, strconv, bytes, unicode and unicode/utf8.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "base/gofmt.h"
#include "base/utf8.h"
#include "scanner.h"
#include "stdlib.h"

namespace drovo::interp {

namespace {

// Go source for package strings, run by the interpreter. The eight functions declared without
// bodies get their code from the natives bound in RegisterStrings. The rest are plain Go built on
// them: Contains goes through Index, Join through Builder, and Split, SplitN and SplitAfter
// through genSplit. For example, SplitN("a,b,c", ",", 2) gives ["a", "b,c"]. Only ReadRune sets
// Reader.prevRune, so UnreadRune works only right after it. Replacer tries its pairs in argument
// order at each byte, and the first non-empty old string that matches wins. When none matches, it
// copies one byte and moves on.
const char* kStringsSource = R"go(package strings

import (
	"errors"
	"io"
	"unicode/utf8"
)

func Index(s, substr string) int
func LastIndex(s, substr string) int
func Repeat(s string, count int) string
func ToUpper(s string) string
func ToLower(s string) string
func Replace(s, old, new string, n int) string
func TrimSpace(s string) string
func Fields(s string) []string

func Contains(s, substr string) bool       { return Index(s, substr) >= 0 }
func ContainsRune(s string, r rune) bool   { return IndexRune(s, r) >= 0 }
func ContainsAny(s, chars string) bool     { return IndexAny(s, chars) >= 0 }
func HasPrefix(s, prefix string) bool      { return len(s) >= len(prefix) && s[:len(prefix)] == prefix }
func HasSuffix(s, suffix string) bool      { return len(s) >= len(suffix) && s[len(s)-len(suffix):] == suffix }
func ReplaceAll(s, old, new string) string { return Replace(s, old, new, -1) }
func EqualFold(a, b string) bool           { return ToLower(a) == ToLower(b) }
func Compare(a, b string) int {
	if a == b {
		return 0
	}
	if a < b {
		return -1
	}
	return 1
}

func IndexByte(s string, c byte) int {
	for i := 0; i < len(s); i++ {
		if s[i] == c {
			return i
		}
	}
	return -1
}

func LastIndexByte(s string, c byte) int {
	for i := len(s) - 1; i >= 0; i-- {
		if s[i] == c {
			return i
		}
	}
	return -1
}

func IndexRune(s string, r rune) int {
	for i, c := range s {
		if c == r {
			return i
		}
	}
	return -1
}

func IndexAny(s, chars string) int {
	for i, c := range s {
		if IndexRune(chars, c) >= 0 {
			return i
		}
	}
	return -1
}

func IndexFunc(s string, f func(rune) bool) int {
	for i, c := range s {
		if f(c) {
			return i
		}
	}
	return -1
}

func Count(s, substr string) int {
	if len(substr) == 0 {
		return utf8.RuneCountInString(s) + 1
	}
	n := 0
	for {
		i := Index(s, substr)
		if i < 0 {
			return n
		}
		n++
		s = s[i+len(substr):]
	}
}

func Join(elems []string, sep string) string {
	switch len(elems) {
	case 0:
		return ""
	case 1:
		return elems[0]
	}
	var b Builder
	b.WriteString(elems[0])
	for _, s := range elems[1:] {
		b.WriteString(sep)
		b.WriteString(s)
	}
	return b.String()
}

func genSplit(s, sep string, sepSave, n int) []string {
	if n == 0 {
		return nil
	}
	if sep == "" {
		var out []string
		for len(s) > 0 && (n < 0 || len(out) < n-1) {
			_, size := utf8.DecodeRuneInString(s)
			out = append(out, s[:size])
			s = s[size:]
		}
		if len(s) > 0 {
			out = append(out, s)
		}
		return out
	}
	var out []string
	for n < 0 || len(out) < n-1 {
		i := Index(s, sep)
		if i < 0 {
			break
		}
		out = append(out, s[:i+sepSave])
		s = s[i+len(sep):]
	}
	return append(out, s)
}

func Split(s, sep string) []string         { return genSplit(s, sep, 0, -1) }
func SplitN(s, sep string, n int) []string { return genSplit(s, sep, 0, n) }
func SplitAfter(s, sep string) []string    { return genSplit(s, sep, len(sep), -1) }

func FieldsFunc(s string, f func(rune) bool) []string {
	var out []string
	start := -1
	for i, c := range s {
		if f(c) {
			if start >= 0 {
				out = append(out, s[start:i])
				start = -1
			}
		} else if start < 0 {
			start = i
		}
	}
	if start >= 0 {
		out = append(out, s[start:])
	}
	return out
}

func TrimLeftFunc(s string, f func(rune) bool) string {
	for i, c := range s {
		if !f(c) {
			return s[i:]
		}
	}
	return ""
}

func TrimRightFunc(s string, f func(rune) bool) string {
	for len(s) > 0 {
		r, size := utf8.DecodeLastRuneInString(s)
		if !f(r) {
			break
		}
		s = s[:len(s)-size]
	}
	return s
}

func TrimFunc(s string, f func(rune) bool) string { return TrimRightFunc(TrimLeftFunc(s, f), f) }
func Trim(s, cutset string) string {
	return TrimFunc(s, func(r rune) bool { return IndexRune(cutset, r) >= 0 })
}
func TrimLeft(s, cutset string) string {
	return TrimLeftFunc(s, func(r rune) bool { return IndexRune(cutset, r) >= 0 })
}
func TrimRight(s, cutset string) string {
	return TrimRightFunc(s, func(r rune) bool { return IndexRune(cutset, r) >= 0 })
}
func TrimPrefix(s, prefix string) string {
	if HasPrefix(s, prefix) {
		return s[len(prefix):]
	}
	return s
}
func TrimSuffix(s, suffix string) string {
	if HasSuffix(s, suffix) {
		return s[:len(s)-len(suffix)]
	}
	return s
}
func Cut(s, sep string) (before, after string, found bool) {
	if i := Index(s, sep); i >= 0 {
		return s[:i], s[i+len(sep):], true
	}
	return s, "", false
}

func Map(mapping func(rune) rune, s string) string {
	var b Builder
	for _, c := range s {
		r := mapping(c)
		if r >= 0 {
			b.WriteRune(r)
		}
	}
	return b.String()
}

func Title(s string) string {
	prev := ' '
	return Map(func(r rune) rune {
		if prev == ' ' || prev == '\t' || prev == '\n' {
			prev = r
			return []rune(ToUpper(string(r)))[0]
		}
		prev = r
		return r
	}, s)
}

type Builder struct {
	buf []byte
}

func (b *Builder) String() string               { return string(b.buf) }
func (b *Builder) Len() int                     { return len(b.buf) }
func (b *Builder) Cap() int                     { return cap(b.buf) }
func (b *Builder) Reset()                       { b.buf = nil }
func (b *Builder) Grow(n int)                   {}
func (b *Builder) Write(p []byte) (int, error)  { b.buf = append(b.buf, p...); return len(p), nil }
func (b *Builder) WriteByte(c byte) error       { b.buf = append(b.buf, c); return nil }
func (b *Builder) WriteString(s string) (int, error) {
	b.buf = append(b.buf, s...)
	return len(s), nil
}
func (b *Builder) WriteRune(r rune) (int, error) {
	s := string(r)
	b.buf = append(b.buf, s...)
	return len(s), nil
}

type Reader struct {
	s        string
	i        int64 // current reading index
	prevRune int   // index of previous rune; or < 0
}

func (r *Reader) Len() int {
	if r.i >= int64(len(r.s)) {
		return 0
	}
	return int(int64(len(r.s)) - r.i)
}

func (r *Reader) Size() int64 { return int64(len(r.s)) }

func (r *Reader) Read(b []byte) (n int, err error) {
	if r.i >= int64(len(r.s)) {
		return 0, io.EOF
	}
	r.prevRune = -1
	n = copy(b, r.s[r.i:])
	r.i += int64(n)
	return
}

func (r *Reader) ReadAt(b []byte, off int64) (n int, err error) {
	if off < 0 {
		return 0, errors.New("strings.Reader.ReadAt: negative offset")
	}
	if off >= int64(len(r.s)) {
		return 0, io.EOF
	}
	n = copy(b, r.s[off:])
	if n < len(b) {
		err = io.EOF
	}
	return
}

func (r *Reader) ReadByte() (byte, error) {
	r.prevRune = -1
	if r.i >= int64(len(r.s)) {
		return 0, io.EOF
	}
	b := r.s[r.i]
	r.i++
	return b, nil
}

func (r *Reader) UnreadByte() error {
	if r.i <= 0 {
		return errors.New("strings.Reader.UnreadByte: at beginning of string")
	}
	r.prevRune = -1
	r.i--
	return nil
}

func (r *Reader) ReadRune() (ch rune, size int, err error) {
	if r.i >= int64(len(r.s)) {
		r.prevRune = -1
		return 0, 0, io.EOF
	}
	r.prevRune = int(r.i)
	if c := r.s[r.i]; c < utf8.RuneSelf {
		r.i++
		return rune(c), 1, nil
	}
	ch, size = utf8.DecodeRuneInString(r.s[r.i:])
	r.i += int64(size)
	return
}

func (r *Reader) UnreadRune() error {
	if r.i <= 0 {
		return errors.New("strings.Reader.UnreadRune: at beginning of string")
	}
	if r.prevRune < 0 {
		return errors.New("strings.Reader.UnreadRune: previous operation was not ReadRune")
	}
	r.i = int64(r.prevRune)
	r.prevRune = -1
	return nil
}

func (r *Reader) Seek(offset int64, whence int) (int64, error) {
	r.prevRune = -1
	var abs int64
	switch whence {
	case io.SeekStart:
		abs = offset
	case io.SeekCurrent:
		abs = r.i + offset
	case io.SeekEnd:
		abs = int64(len(r.s)) + offset
	default:
		return 0, errors.New("strings.Reader.Seek: invalid whence")
	}
	if abs < 0 {
		return 0, errors.New("strings.Reader.Seek: negative position")
	}
	r.i = abs
	return abs, nil
}

func (r *Reader) WriteTo(w io.Writer) (n int64, err error) {
	r.prevRune = -1
	if r.i >= int64(len(r.s)) {
		return 0, nil
	}
	s := r.s[r.i:]
	m, err := io.WriteString(w, s)
	if m > len(s) {
		panic("strings.Reader.WriteTo: invalid WriteString count")
	}
	r.i += int64(m)
	n = int64(m)
	if m != len(s) && err == nil {
		err = io.ErrShortWrite
	}
	return
}

func (r *Reader) Reset(s string) { *r = Reader{s, 0, -1} }

func NewReader(s string) *Reader { return &Reader{s, 0, -1} }

type Replacer struct {
	pairs []string
}

func NewReplacer(oldnew ...string) *Replacer { return &Replacer{oldnew} }
func (r *Replacer) Replace(s string) string {
	var b Builder
	for i := 0; i < len(s); {
		matched := false
		for k := 0; k+1 < len(r.pairs); k += 2 {
			if old := r.pairs[k]; old != "" && HasPrefix(s[i:], old) {
				b.WriteString(r.pairs[k+1])
				i += len(old)
				matched = true
				break
			}
		}
		if !matched {
			b.WriteByte(s[i])
			i++
		}
	}
	return b.String()
}
)go";

// Go source for package unicode/utf8. Its four bodiless string functions are bound to the U8
// natives. The byte-slice forms convert to a string and call them. RuneLen returns -1 for negative
// values, for surrogates 0xD800 to 0xDFFF and for anything above MaxRune. At the boundaries it
// gives RuneLen(0x7FF) == 2 and RuneLen(0x800) == 3.
const char* kUtf8Source = R"go(package utf8

const (
	RuneError = '\uFFFD'
	RuneSelf  = 0x80
	MaxRune   = '\U0010FFFF'
	UTFMax    = 4
)

func DecodeRuneInString(s string) (rune, int)
func DecodeLastRuneInString(s string) (rune, int)
func RuneCountInString(s string) (n int)
func ValidString(s string) bool

func DecodeRune(p []byte) (rune, int)     { return DecodeRuneInString(string(p)) }
func DecodeLastRune(p []byte) (rune, int) { return DecodeLastRuneInString(string(p)) }
func RuneCount(p []byte) int              { return RuneCountInString(string(p)) }
func Valid(p []byte) bool                 { return ValidString(string(p)) }
func FullRune(p []byte) bool              { return len(p) >= RuneLen(rune(p[0])) || len(p) >= 4 }
func ValidRune(r rune) bool {
	return (0 <= r && r < 0xD800) || (0xDFFF < r && r <= MaxRune)
}

func RuneLen(r rune) int {
	switch {
	case r < 0:
		return -1
	case r < 0x80:
		return 1
	case r < 0x800:
		return 2
	case 0xD800 <= r && r <= 0xDFFF:
		return -1
	case r < 0x10000:
		return 3
	case r <= MaxRune:
		return 4
	}
	return -1
}

func EncodeRune(p []byte, r rune) int {
	s := string(r)
	copy(p, s)
	return len(s)
}

func AppendRune(p []byte, r rune) []byte { return append(p, string(r)...) }
)go";

// Go source for package unicode. Ten bodiless predicates and case mappers are bound to the U
// natives. IsNumber, IsTitle, ToTitle and IsGraphic simply forward to IsDigit, IsUpper, ToUpper
// and IsPrint.
const char* kUnicodeSource = R"go(package unicode

const (
	MaxRune         = '\U0010FFFF'
	ReplacementChar = '\uFFFD'
	MaxASCII        = '\u007F'
	MaxLatin1       = '\u00FF'
)

func IsUpper(r rune) bool
func IsLower(r rune) bool
func IsLetter(r rune) bool
func IsDigit(r rune) bool
func IsSpace(r rune) bool
func IsPunct(r rune) bool
func IsPrint(r rune) bool
func IsControl(r rune) bool
func ToUpper(r rune) rune
func ToLower(r rune) rune
func IsNumber(r rune) bool { return IsDigit(r) }
func IsTitle(r rune) bool  { return IsUpper(r) }
func ToTitle(r rune) rune  { return ToUpper(r) }
func IsGraphic(r rune) bool { return IsPrint(r) }
)go";

// Go source for package strconv. The lowercase parseInt, parseUint and parseFloat natives return a
// value plus a code: 0 for success, 1 for a syntax error, anything else for a range error. errFor
// turns that code into a NumError carrying ErrSyntax or ErrRange and the public function's name.
// Atoi parses base 10 with bitSize 64. Unquote returns the bare ErrSyntax, not a NumError.
const char* kStrconvSource = R"go(package strconv

import "errors"

type NumError struct {
	Func string
	Num  string
	Err  error
}

func (e *NumError) Error() string { return "strconv." + e.Func + ": " + "parsing " + Quote(e.Num) + ": " + e.Err.Error() }
func (e *NumError) Unwrap() error { return e.Err }

var ErrRange = errors.New("value out of range")
var ErrSyntax = errors.New("invalid syntax")

const IntSize = 64

func Itoa(i int) string { return FormatInt(int64(i), 10) }
func FormatInt(i int64, base int) string
func FormatUint(i uint64, base int) string
func FormatFloat(f float64, fmt byte, prec, bitSize int) string
func FormatBool(b bool) string {
	if b {
		return "true"
	}
	return "false"
}
func Quote(s string) string
func QuoteRune(r rune) string { return quoteRune(r) }
func QuoteToASCII(s string) string { return Quote(s) }
func quoteRune(r rune) string
func AppendInt(dst []byte, i int64, base int) []byte { return append(dst, FormatInt(i, base)...) }
func AppendQuote(dst []byte, s string) []byte        { return append(dst, Quote(s)...) }

func parseInt(s string, base int, bitSize int) (int64, int)
func parseUint(s string, base int, bitSize int) (uint64, int)
func parseFloat(s string, bitSize int) (float64, int)
func unquote(s string) (string, bool)

func errFor(fn, s string, code int) error {
	if code == 1 {
		return &NumError{fn, s, ErrSyntax}
	}
	return &NumError{fn, s, ErrRange}
}

func ParseInt(s string, base int, bitSize int) (int64, error) {
	v, code := parseInt(s, base, bitSize)
	if code != 0 {
		return v, errFor("ParseInt", s, code)
	}
	return v, nil
}

func ParseUint(s string, base int, bitSize int) (uint64, error) {
	v, code := parseUint(s, base, bitSize)
	if code != 0 {
		return v, errFor("ParseUint", s, code)
	}
	return v, nil
}

func Atoi(s string) (int, error) {
	v, code := parseInt(s, 10, 64)
	if code != 0 {
		return int(v), errFor("Atoi", s, code)
	}
	return int(v), nil
}

func ParseFloat(s string, bitSize int) (float64, error) {
	v, code := parseFloat(s, bitSize)
	if code != 0 {
		return v, errFor("ParseFloat", s, code)
	}
	return v, nil
}

func ParseBool(str string) (bool, error) {
	switch str {
	case "1", "t", "T", "true", "TRUE", "True":
		return true, nil
	case "0", "f", "F", "false", "FALSE", "False":
		return false, nil
	}
	return false, &NumError{"ParseBool", str, ErrSyntax}
}

func Unquote(s string) (string, error) {
	v, ok := unquote(s)
	if !ok {
		return "", ErrSyntax
	}
	return v, nil
}
)go";

// Go source for package bytes, registered with no natives, so every function here runs as
// interpreted Go. Index slides a window of len(sep) bytes and compares it as a string, so an empty
// sep matches at 0. Buffer reads from off while writes append at the end. Reset empties the slice
// and rewinds off, and Read reports io.EOF once drained, unless p is empty.
const char* kBytesSource = R"go(package bytes

import "io"

func Equal(a, b []byte) bool { return string(a) == string(b) }
func Compare(a, b []byte) int {
	sa, sb := string(a), string(b)
	if sa == sb {
		return 0
	}
	if sa < sb {
		return -1
	}
	return 1
}
func Contains(b, sub []byte) bool { return Index(b, sub) >= 0 }
func Index(s, sep []byte) int {
	n := len(sep)
	for i := 0; i+n <= len(s); i++ {
		if string(s[i:i+n]) == string(sep) {
			return i
		}
	}
	return -1
}
func IndexByte(b []byte, c byte) int {
	for i, x := range b {
		if x == c {
			return i
		}
	}
	return -1
}
func HasPrefix(s, prefix []byte) bool {
	return len(s) >= len(prefix) && string(s[:len(prefix)]) == string(prefix)
}
func HasSuffix(s, suffix []byte) bool {
	return len(s) >= len(suffix) && string(s[len(s)-len(suffix):]) == string(suffix)
}
func Repeat(b []byte, count int) []byte {
	var out []byte
	for i := 0; i < count; i++ {
		out = append(out, b...)
	}
	return out
}

type Buffer struct {
	buf []byte
	off int
}

func NewBuffer(buf []byte) *Buffer       { return &Buffer{buf: buf} }
func NewBufferString(s string) *Buffer   { return &Buffer{buf: []byte(s)} }
func (b *Buffer) Bytes() []byte          { return b.buf[b.off:] }
func (b *Buffer) String() string {
	if b == nil {
		return "<nil>"
	}
	return string(b.buf[b.off:])
}
func (b *Buffer) Len() int               { return len(b.buf) - b.off }
func (b *Buffer) Reset()                 { b.buf = b.buf[:0]; b.off = 0 }
func (b *Buffer) Truncate(n int)         { b.buf = b.buf[:b.off+n] }
func (b *Buffer) Grow(n int)             {}
func (b *Buffer) Write(p []byte) (n int, err error) {
	b.buf = append(b.buf, p...)
	return len(p), nil
}
func (b *Buffer) WriteString(s string) (n int, err error) {
	b.buf = append(b.buf, s...)
	return len(s), nil
}
func (b *Buffer) WriteByte(c byte) error { b.buf = append(b.buf, c); return nil }
func (b *Buffer) WriteRune(r rune) (n int, err error) {
	s := string(r)
	b.buf = append(b.buf, s...)
	return len(s), nil
}
func (b *Buffer) Read(p []byte) (n int, err error) {
	if b.off >= len(b.buf) {
		if len(p) == 0 {
			return 0, nil
		}
		return 0, io.EOF
	}
	n = copy(p, b.buf[b.off:])
	b.off += n
	return n, nil
}
func (b *Buffer) ReadByte() (byte, error) {
	if b.off >= len(b.buf) {
		return 0, io.EOF
	}
	c := b.buf[b.off]
	b.off++
	return c, nil
}
)go";

// --- natives ---

void SIndex(Thread&, Value* a, Value* r) {
  // Natives take their arguments in a and write their results to r, by position. npos maps to -1.
  // An empty substr is found at 0 here, and LastIndex finds it at len(s), so LastIndex("abc", "")
  // is 3.
  size_t i = StrView(a[0]).find(StrView(a[1]));
  r[0] = Value::Int(i == std::string_view::npos ? -1 : static_cast<int64_t>(i));
}
void SLastIndex(Thread&, Value* a, Value* r) {
  size_t i = StrView(a[0]).rfind(StrView(a[1]));
  r[0] = Value::Int(i == std::string_view::npos ? -1 : static_cast<int64_t>(i));
}
void SRepeat(Thread& th, Value* a, Value* r) {
  // count argument of Repeat.
  int64_t n = a[1].a.i;
  // A negative count panics with a Go string wrapped in an interface value.
  if (n < 0)
    th.Panic(MakeInterface(Rt().types.Basic(Kind::kString),
                           MakeString("strings: negative Repeat count")));
  std::string_view s = StrView(a[0]);
  // Caps the output at 2^32 bytes. With a 3-byte s, any n above 1431655765 panics. An empty s
  // skips the check, which avoids dividing by zero, and yields "" for any count.
  if (!s.empty() && static_cast<uint64_t>(n) > (uint64_t{1} << 32) / s.size()) {
    th.Panic(MakeInterface(Rt().types.Basic(Kind::kString),
                           MakeString("strings: Repeat output length overflow")));
  }
  std::string out;
  // The size check above bounds this product, so one reservation covers every append.
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.append(s);
  r[0] = MakeString(std::move(out));
}
// Shared body of ToUpper and ToLower. It walks s rune by rune, maps each valid rune through the C
// library's towupper or towlower, and re-encodes it.
void MapRunes(Value* a, Value* r, bool upper) {
  std::string_view s = StrView(a[0]);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = utf8::Decode(s.substr(i));
    // Forces progress by at least one byte even if the decoder reports zero width.
    if (n == 0) n = 1;
    // An invalid byte decodes as RuneError with width 1 and is copied unchanged, so malformed
    // input keeps its bytes. A real U+FFFD spans three bytes and is mapped normally.
    if (c == utf8::kRuneError && n == 1) {
      out.push_back(s[i]);
    } else {
      utf8::Append(out, static_cast<char32_t>(upper ? std::towupper(static_cast<wint_t>(c))
                                                    : std::towlower(static_cast<wint_t>(c))));
    }
    i += n;
  }
  r[0] = MakeString(std::move(out));
}
void SToUpper(Thread&, Value* a, Value* r) { MapRunes(a, r, true); }
void SToLower(Thread&, Value* a, Value* r) { MapRunes(a, r, false); }
// n limits the number of replacements, and a negative n means no limit. With n == 0 neither loop
// runs, pos stays 0 and s is returned whole.
void SReplace(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]), from = StrView(a[1]), to = StrView(a[2]);
  int64_t n = a[3].a.i;
  std::string out;
  size_t pos = 0;
  int64_t done = 0;
  // Example: replacing "" with "-" in "ab" at n = 2. The loop appends "-", then "a", then "-",
  // then "b", and stops with done == 2. The tail from pos is empty, so the result is "-a-b". With
  // n = -1 the loop also reaches i == size and adds a final "-".
  if (from.empty()) {
    // Inserts `to` before every rune and at the end.
    for (size_t i = 0; i <= s.size() && (n < 0 || done < n);) {
      out.append(to);
      ++done;
      // At the end of s, only the trailing insertion happens. pos records that nothing is left to
      // copy.
      if (i == s.size()) {
        pos = i;
        break;
      }
      auto [c, w] = utf8::Decode(s.substr(i));
      (void)c;
      if (w == 0) w = 1;
      out.append(s.substr(i, w));
      i += w;
      pos = i;
    }
    out.append(s.substr(pos));
    r[0] = MakeString(std::move(out));
    return;
  }
  // Each search starts after the previous match, so matches never overlap and replaced text is
  // never searched again. For example, replacing "aa" with "b" in "aaa" gives "ba".
  while (n < 0 || done < n) {
    size_t i = s.find(from, pos);
    if (i == std::string_view::npos) break;
    out.append(s.substr(pos, i - pos));
    out.append(to);
    pos = i + from.size();
    ++done;
  }
  out.append(s.substr(pos));
  r[0] = MakeString(std::move(out));
}
// Whitespace set: the ASCII controls \t through \r, space, 0x85, 0xA0, 0x1680, 0x2000 to 0x200A
// inclusive, 0x2028, 0x2029, 0x202F, 0x205F and 0x3000.
bool IsSpaceRune(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 ||
         c == 0xA0 || c == 0x2000 || (c > 0x2000 && c <= 0x200a) || c == 0x1680 || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
// Tests single bytes, not decoded runes, against IsSpaceRune and trims from both ends. The b < e
// guards make an all-space input come out empty rather than crossing.
void STrimSpace(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  size_t b = 0, e = s.size();
  while (b < e && IsSpaceRune(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsSpaceRune(static_cast<unsigned char>(s[e - 1]))) --e;
  r[0] = MakeString(std::string(s.substr(b, e - b)));
}
// Skips a run of space bytes, then takes the following run of non-space bytes as one field. For
// example, "  a b " gives ["a", "b"].
void SFields(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpaceRune(static_cast<unsigned char>(s[i]))) ++i;
    size_t st = i;
    while (i < s.size() && !IsSpaceRune(static_cast<unsigned char>(s[i]))) ++i;
    // A trailing run of spaces leaves i == st, so no empty field is added.
    if (i > st) parts.emplace_back(s.substr(st, i - st));
  }
  // Copies the fields into a fresh array and returns a slice whose length and capacity equal the
  // field count. Empty input gives a zero-length slice.
  ArrObj* arr = NewArr(parts.size());
  for (size_t k = 0; k < parts.size(); ++k) arr->v[k] = MakeString(parts[k]);
  int64_t n = static_cast<int64_t>(parts.size());
  r[0] = MakeSliceValue(arr, 0, n, n);
}

// An empty input returns (0xFFFD, 0), the RuneError value with width 0.
void U8Decode(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  if (s.empty()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(0);
    return;
  }
  auto [c, n] = utf8::Decode(s);
  r[0] = Value::Int(c);
  // A zero width from the decoder is reported as 1, so a caller advancing by the width always
  // moves forward on non-empty input.
  r[1] = Value::Int(static_cast<int64_t>(n ? n : 1));
}
// Decodes the last rune by backing up over continuation bytes (top bits 10) from the final byte.
void U8DecodeLast(Thread&, Value* a, Value* r) {
  std::string_view s = StrView(a[0]);
  if (s.empty()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(0);
    return;
  }
  size_t start = s.size() - 1;
  // Limits the backup to four bytes. In a 5-byte string ending in a 3-byte rune, start walks 4, 3,
  // 2 and stops on the lead byte at 2.
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto [c, n] = utf8::Decode(s.substr(start));
  // The decoded rune must end exactly at the end of s. Otherwise, as with a stray continuation
  // byte or a truncated sequence, the result is RuneError with width 1, so only the last byte is
  // consumed.
  if (start + n != s.size()) {
    r[0] = Value::Int(0xFFFD);
    r[1] = Value::Int(1);
    return;
  }
  r[0] = Value::Int(c);
  r[1] = Value::Int(static_cast<int64_t>(n));
}
// Rune counting and validity are delegated to the base utf8 helpers.
void U8Count(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(static_cast<int64_t>(utf8::RuneCount(StrView(a[0]))));
}
void U8Valid(Thread&, Value* a, Value* r) { r[0] = Value::Bool(utf8::Valid(StrView(a[0]))); }

// The unicode predicates use the C wide-character classifiers, so their answers come from the C
// library and its current locale.
void UIsUpper(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswupper(static_cast<wint_t>(a[0].a.i)));
}
void UIsLower(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswlower(static_cast<wint_t>(a[0].a.i)));
}
// Values below 128 use narrow isalpha, and only values from 128 up use iswalpha.
void UIsLetter(Thread&, Value* a, Value* r) {
  int64_t c = a[0].a.i;
  r[0] = Value::Bool((c < 128 && std::isalpha(static_cast<int>(c))) ||
                     (c >= 128 && std::iswalpha(static_cast<wint_t>(c))));
}
// ASCII digits are tested directly, and iswdigit is consulted only for values 128 and above.
void UIsDigit(Thread&, Value* a, Value* r) {
  int64_t c = a[0].a.i;
  r[0] = Value::Bool((c >= '0' && c <= '9') || (c >= 128 && std::iswdigit(static_cast<wint_t>(c))));
}
// Shares the whitespace set used by TrimSpace and Fields.
void UIsSpace(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(IsSpaceRune(static_cast<char32_t>(a[0].a.i)));
}
void UIsPunct(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswpunct(static_cast<wint_t>(a[0].a.i)));
}
void UIsPrint(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswprint(static_cast<wint_t>(a[0].a.i)));
}
void UIsControl(Thread&, Value* a, Value* r) {
  r[0] = Value::Bool(std::iswcntrl(static_cast<wint_t>(a[0].a.i)));
}
// towupper and towlower return their argument unchanged when there is no mapping.
void UToUpper(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(std::towupper(static_cast<wint_t>(a[0].a.i)));
}
void UToLower(Thread&, Value* a, Value* r) {
  r[0] = Value::Int(std::towlower(static_cast<wint_t>(a[0].a.i)));
}

// Bases outside 2 to 36 fall back to 10.
std::string FormatIntBase(uint64_t u, bool neg, int base) {
  if (base < 2 || base > 36) base = 10;
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // Produces digits least significant first by prepending each one. The do-while makes a zero
  // value print as "0". For example, 255 in base 16 gives 'f' and then 'f', so "ff".
  do {
    s.insert(s.begin(), digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u);
  if (neg) s.insert(s.begin(), '-');
  return s;
}
void CFormatInt(Thread&, Value* a, Value* r) {
  int64_t v = a[0].a.i;
  // Takes the magnitude with unsigned negation, so INT64_MIN becomes 2^63 and prints as
  // "-9223372036854775808".
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  r[0] = MakeString(FormatIntBase(u, v < 0, static_cast<int>(a[1].a.i)));
}
void CFormatUint(Thread&, Value* a, Value* r) {
  r[0] = MakeString(FormatIntBase(a[0].a.u, false, static_cast<int>(a[1].a.i)));
}
// Builds a printf-style verb from the format byte and precision and hands it to SprintfValues. For
// example, precision -1 with 'g' gives "%g", and precision 2 with 'f' gives "%.2f".
void CFormatFloat(Thread&, Value* a, Value* r) {
  char fmt = static_cast<char>(a[1].a.i);
  int64_t prec = a[2].a.i;
  std::string f = prec < 0 ? std::string("%") + fmt : "%." + std::to_string(prec) + fmt;
  double d = a[0].a.f;
  // For bitSize 32 the value is first rounded to float, so only float32 precision is shown.
  if (a[3].a.i == 32) d = static_cast<float>(d);
  r[0] = MakeString(SprintfValues(
      f, std::vector<FmtValue>{FmtValue::Float(d, a[3].a.i == 32 ? "float32" : "float64")}));
}
void CQuote(Thread&, Value* a, Value* r) { r[0] = MakeString(Quote(StrView(a[0]))); }
void CQuoteRune(Thread&, Value* a, Value* r) {
  // Formats the rune with the %q verb, tagged as int32.
  r[0] = MakeString(SprintfValues("%q", std::vector<FmtValue>{FmtValue::Int(a[0].a.i, "int32")}));
}

// Parses an integer; code 0 ok, 1 syntax error, 2 out of range.
void CParseInt(Thread&, Value* a, Value* r) {
  // Returns the value in r[0] and a code in r[1]: 0 for success, 1 for a syntax error, 2 for out
  // of range.
  std::string s(StrView(a[0]));
  int base = static_cast<int>(a[1].a.i);
  // A bitSize of 0 means 64.
  int bits = a[2].a.i ? static_cast<int>(a[2].a.i) : 64;
  std::string body = s;
  bool neg = false;
  // Strips one sign before any prefix handling, so "-0x10" is read as negative hex.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body = body.substr(1);
  }
  // Base 0 infers the base from a prefix: "0x1F" is base 16, "0b101" base 2, "0o17" base 8. A
  // plain leading zero, as in "017", is also base 8, and only the zero is dropped.
  if (base == 0) {
    base = 10;
    if (body.size() > 1 && body[0] == '0') {
      char p = static_cast<char>(std::tolower(body[1]));
      if (p == 'x')
        base = 16, body = body.substr(2);
      else if (p == 'b')
        base = 2, body = body.substr(2);
      else if (p == 'o')
        base = 8, body = body.substr(2);
      else
        base = 8, body = body.substr(1);
    }
    // Underscore digit separators are removed only in this base-0 branch.
    std::string clean;
    for (char c : body)
      if (c != '_') clean.push_back(c);
    body = clean;
  }
  // Rejects an empty body, plus any sign or space left inside it, which strtoull would otherwise
  // accept. For example, "-+5" leaves "+5" and fails here.
  if (body.empty() || body.find_first_of("+- ") != std::string::npos) {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  char* end = nullptr;
  // errno is cleared so that ERANGE below can only come from this strtoull call.
  errno = 0;
  unsigned long long u = std::strtoull(body.c_str(), &end, base);
  // strtoull must consume the whole body, or the input is a syntax error.
  if (*end != '\0') {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  // The negative side allows one more than the positive. For bits 8 the limit is 127 when positive
  // and 128 when negative.
  unsigned long long limit = neg ? (1ULL << (bits - 1)) : (1ULL << (bits - 1)) - 1;
  if (errno == ERANGE || u > limit) {
    // Out-of-range input returns the clamped bound with code 2. With bits 8, "300" yields 127 and
    // "-300" yields -128.
    r[0] = Value::Int(neg ? -static_cast<int64_t>(limit) : static_cast<int64_t>(limit));
    // For 64 bits the negative limit 2^63 cannot be negated as an int64, so INT64_MIN is set
    // directly.
    if (neg && bits == 64) r[0] = Value::Int(INT64_MIN);
    r[1] = Value::Int(2);
    return;
  }
  // Negates in unsigned arithmetic, so u == 2^63 maps to INT64_MIN without signed overflow.
  r[0] = Value::Int(neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
  r[1] = Value::Int(0);
}
// Any sign is rejected up front, since strtoull would otherwise accept "-" and negate.
void CParseUint(Thread&, Value* a, Value* r) {
  std::string s(StrView(a[0]));
  int base = static_cast<int>(a[1].a.i);
  if (s.empty() || s[0] == '-' || s[0] == '+') {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  char* end = nullptr;
  errno = 0;
  // The base goes straight to strtoull, and the only range check is strtoull's own 64-bit overflow
  // reported through ERANGE.
  unsigned long long u = std::strtoull(s.c_str(), &end, base);
  if (*end != '\0') {
    r[0] = Value::Int(0);
    r[1] = Value::Int(1);
    return;
  }
  r[0] = Value::Int(static_cast<int64_t>(u));
  r[1] = Value::Int(errno == ERANGE ? 2 : 0);
}
// The whole string must parse as a number. An empty string is caught before strtod and is a syntax
// error.
void CParseFloat(Thread&, Value* a, Value* r) {
  std::string s(StrView(a[0]));
  char* end = nullptr;
  errno = 0;
  double d = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') {
    r[0] = Value::Float(0);
    r[1] = Value::Int(1);
    return;
  }
  // For bitSize 32 the result is rounded to float precision.
  if (a[1].a.i == 32) d = static_cast<float>(d);
  r[0] = Value::Float(d);
  // Code 2 only when strtod reported ERANGE and the result is infinite. An underflow that sets
  // ERANGE with a tiny or zero result still returns code 0.
  r[1] = Value::Int(errno == ERANGE && std::isinf(d) ? 2 : 0);
}
void CUnquote(Thread&, Value* a, Value* r) {
  std::string out;
  std::string_view s = StrView(a[0]);
  // Requires at least two bytes with matching opening and closing quotes of one of the three
  // kinds. Because of && short-circuiting, UnquoteLiteral runs only on input framed this way.
  bool ok = s.size() >= 2 && (s[0] == '"' || s[0] == '`' || s[0] == '\'') && s.back() == s[0] &&
            UnquoteLiteral(s, &out);
  // On failure the result is an empty string with false.
  r[0] = MakeString(ok ? out : "");
  r[1] = Value::Bool(ok);
}

}  // namespace

// Each call pairs a package path and its Go source with a map from bodiless function names to
// natives. A name must match the Go declaration exactly, including lowercase strconv helpers such
// as parseInt.
void RegisterStrings() {
  RegisterNativePackage({"strings",
                         kStringsSource,
                         {{"Index", {SIndex}},
                          {"LastIndex", {SLastIndex}},
                          {"Repeat", {SRepeat}},
                          {"ToUpper", {SToUpper}},
                          {"ToLower", {SToLower}},
                          {"Replace", {SReplace}},
                          {"TrimSpace", {STrimSpace}},
                          {"Fields", {SFields}}}});
  // The four utf8 decoding, counting and validation natives.
  RegisterNativePackage({"unicode/utf8",
                         kUtf8Source,
                         {{"DecodeRuneInString", {U8Decode}},
                          {"DecodeLastRuneInString", {U8DecodeLast}},
                          {"RuneCountInString", {U8Count}},
                          {"ValidString", {U8Valid}}}});
  // The ten unicode classification and case-mapping natives.
  RegisterNativePackage({"unicode",
                         kUnicodeSource,
                         {{"IsUpper", {UIsUpper}},
                          {"IsLower", {UIsLower}},
                          {"IsLetter", {UIsLetter}},
                          {"IsDigit", {UIsDigit}},
                          {"IsSpace", {UIsSpace}},
                          {"IsPunct", {UIsPunct}},
                          {"IsPrint", {UIsPrint}},
                          {"IsControl", {UIsControl}},
                          {"ToUpper", {UToUpper}},
                          {"ToLower", {UToLower}}}});
  // strconv binds both public formatters and private helpers. The Go wrappers convert the helpers'
  // numeric codes into errors.
  RegisterNativePackage({"strconv",
                         kStrconvSource,
                         {{"FormatInt", {CFormatInt}},
                          {"FormatUint", {CFormatUint}},
                          {"FormatFloat", {CFormatFloat}},
                          {"Quote", {CQuote}},
                          {"quoteRune", {CQuoteRune}},
                          {"parseInt", {CParseInt}},
                          {"parseUint", {CParseUint}},
                          {"parseFloat", {CParseFloat}},
                          {"unquote", {CUnquote}}}});
  // An empty native map, since every bytes function has a Go body.
  RegisterNativePackage({"bytes", kBytesSource, {}});
}

}  // namespace drovo::interp
