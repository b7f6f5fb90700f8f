// One small program per library package that plugins use, run end to end: the package imports
// from the embedded toolchain source (or our own half) and behaves as under Go 1.19. Each row's
// expected output is what the same program prints with Go.
#include <gtest/gtest.h>

#include "testing/go_cases.h"

namespace drovo::interp {
namespace {

const std::vector<GoCase> kCases = {
    {"Bufio",
     R"go(package main

import (
	"bufio"
	"fmt"
	"os"
	"strings"
)

func main() {
	r := bufio.NewReader(strings.NewReader("alpha beta\ngamma\n"))
	line, err := r.ReadString('\n')
	fmt.Printf("%q %v\n", line, err)
	b, _ := r.Peek(3)
	fmt.Println(string(b))
	sc := bufio.NewScanner(strings.NewReader("one two  three"))
	sc.Split(bufio.ScanWords)
	n := 0
	for sc.Scan() {
		n++
		fmt.Print(sc.Text(), ";")
	}
	fmt.Println(n)
	w := bufio.NewWriter(os.Stdout)
	fmt.Fprintf(w, "buffered %d\n", w.Available())
	w.Flush()
}
)go",
     R"want("alpha beta\n" <nil>
gam
one;two;three;3
buffered 4096
)want"},
    {"BytesAndErrors",
     R"go(package main

import (
	"bytes"
	"errors"
	"fmt"
	"io/fs"
	"os"
)

type MyErr struct{ Code int }

func (e *MyErr) Error() string { return fmt.Sprintf("code %d", e.Code) }

func main() {
	fmt.Println(bytes.Fields([]byte(" a  b ")), bytes.EqualFold([]byte("Go"), []byte("GO")))
	fmt.Println(string(bytes.Title([]byte("hi there"))), string(bytes.TrimLeft([]byte("xxhix"), "x")))
	fmt.Println(bytes.SplitN([]byte("a,b,c"), []byte(","), 2), bytes.Count([]byte("cheese"), []byte("e")))
	var b bytes.Buffer
	b.WriteString("hello ")
	b.Write([]byte("world"))
	fmt.Println(b.String(), b.Len())
	base := &MyErr{7}
	wrapped := fmt.Errorf("loading %s: %w", "cfg", base)
	twice := fmt.Errorf("outer: %w", wrapped)
	fmt.Println(twice)
	var me *MyErr
	fmt.Println(errors.As(twice, &me), me.Code, errors.Is(twice, base), errors.Unwrap(twice) == wrapped)
	_, err := os.Open("/nonexistent/file")
	fmt.Println(err, errors.Is(err, fs.ErrNotExist), errors.Is(err, os.ErrNotExist))
	fmt.Printf("%v|%s|%q\n", wrapped, wrapped, errors.New("q"))
}
)go",
     R"want([[97] [98]] true
Hi There hix
[[97] [98 44 99]] 3
hello world 11
outer: loading cfg: code 7
true 7 true true
open /nonexistent/file: no such file or directory true true
loading cfg: code 7|loading cfg: code 7|"q"
)want"},
    {"EncodingJSON",
     R"go(package main

import (
	"encoding/json"
	"fmt"
	"os"
)

type Item struct {
	Name  string            `json:"name"`
	Count int               `json:"count,omitempty"`
	Tags  []string          `json:"tags"`
	Attrs map[string]string `json:"attrs,omitempty"`
	skip  int
}

func main() {
	b, err := json.Marshal(Item{Name: "x", Tags: []string{"a", "b"}, Attrs: map[string]string{"z": "1", "a": "2"}})
	fmt.Println(string(b), err)
	var it Item
	err = json.Unmarshal([]byte(`{"name":"y","count":3,"tags":null,"extra":true}`), &it)
	fmt.Printf("%+v %v\n", it, err)
	var any map[string]interface{}
	json.Unmarshal([]byte(`{"a":[1,2.5,"s",null,{"b":false}]}`), &any)
	fmt.Println(any)
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", "  ")
	enc.Encode(map[string]int{"b": 2, "a": 1})
	var bad struct{ N int }
	err = json.Unmarshal([]byte(`{"N":"str"}`), &bad)
	fmt.Println(err)
	err = json.Unmarshal([]byte(`{"N":`), &bad)
	fmt.Println(err)
}
)go",
     R"want({"name":"x","tags":["a","b"],"attrs":{"a":"2","z":"1"}} <nil>
{Name:y Count:3 Tags:[] Attrs:map[] skip:0} <nil>
map[a:[1 2.5 s <nil> map[b:false]]]
{
  "a": 1,
  "b": 2
}
json: cannot unmarshal string into Go struct field .N of type int
unexpected end of JSON input
)want"},
    {"EncodingBase64Hex",
     R"go(package main

import (
	"encoding/base64"
	"encoding/hex"
	"fmt"
)

func main() {
	s := base64.StdEncoding.EncodeToString([]byte("hello, world?"))
	fmt.Println(s, base64.RawURLEncoding.EncodeToString([]byte{0xfb, 0xff}))
	d, err := base64.StdEncoding.DecodeString(s)
	fmt.Println(string(d), err)
	_, err = base64.StdEncoding.DecodeString("!!")
	fmt.Println(err)
	h := hex.EncodeToString([]byte("Go\x00"))
	fmt.Println(h)
	b, err := hex.DecodeString("4a6f")
	fmt.Println(string(b), err)
	_, err = hex.DecodeString("zz")
	fmt.Println(err)
	fmt.Print(hex.Dump([]byte("0123456789abcdefXYZ")))
}
)go",
     R"want(aGVsbG8sIHdvcmxkPw== -_8
hello, world? <nil>
illegal base64 data at input byte 0
476f00
Jo <nil>
encoding/hex: invalid byte: U+007A 'z'
00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|
00000010  58 59 5a                                          |XYZ|
)want"},
    {"EncodingBinary",
     R"go(package main

import (
	"bytes"
	"encoding/binary"
	"fmt"
)

type Header struct {
	Magic   uint32
	Version uint16
	Flags   [2]uint8
}

func main() {
	var buf bytes.Buffer
	binary.Write(&buf, binary.BigEndian, Header{0xCAFEBABE, 3, [2]uint8{1, 2}})
	fmt.Printf("% x\n", buf.Bytes())
	var h Header
	err := binary.Read(bytes.NewReader(buf.Bytes()), binary.BigEndian, &h)
	fmt.Printf("%+v %v\n", h, err)
	b := make([]byte, 8)
	binary.LittleEndian.PutUint64(b, 0x0102030405060708)
	fmt.Println(b, binary.BigEndian.Uint32(b))
	v := binary.AppendUvarint(nil, 300)
	x, n := binary.Uvarint(v)
	fmt.Println(v, x, n, binary.Size(h))
}
)go",
     R"want(ca fe ba be 00 03 01 02
{Magic:3405691582 Version:3 Flags:[1 2]} <nil>
[8 7 6 5 4 3 2 1] 134678021
[172 2] 300 2 8
)want"},
    {"FmtVerbs",
     R"go(package main

import (
	"fmt"
	"strconv"
)

type P struct {
	Name string
	N    int
	Next *P
}

type S string

func main() {
	p := P{"h", 1, nil}
	fmt.Printf("%v %+v\n", p, p)
	fmt.Printf("%#v\n", p)
	fmt.Printf("%#v %#v %#v %#v\n", []int{1}, map[string]int{"a": 1}, S("x"), 3.0)
	fmt.Printf("%T %T %T\n", p, &p, []S{})
	fmt.Println(strconv.FormatFloat(3.25, 'f', -1, 64), strconv.FormatFloat(1e21, 'g', -1, 64), strconv.FormatFloat(0.1, 'e', 3, 32))
	fmt.Printf("%8.3f|%-6d|%06d|%x|%X|%o|%b|%e|%g\n", 3.14159, 42, -42, 255, "hi", 8, 5, 1234.5678, 1e-7)
	fmt.Printf("%q %v %d %c %U\n", 'x', 'x', 'x', 'x', 'x')
	fmt.Printf("%5t|%-5s|%.2s|%x\n", true, "ab", "abcdef", []byte{1, 171})
	fmt.Println(fmt.Sprint("a", 1, 2, "b", 3.5), fmt.Sprintln("x", 1))
	fmt.Printf("%d %s\n", "str", 5)
	fmt.Printf("%!\n")
	var ip *int
	fmt.Println(ip, nil, []string(nil), map[int]int(nil))
}
)go",
     R"want({h 1 <nil>} {Name:h N:1 Next:<nil>}
main.P{Name:"h", N:1, Next:(*main.P)(nil)}
[]int{1} map[string]int{"a":1} "x" 3
main.P *main.P []main.S
3.25 1e+21 1.000e-01
   3.142|42    |-00042|ff|6869|10|101|1.234568e+03|1e-07
'x' 120 120 x U+0078
 true|ab   |ab|01ab
a1 2b3.5 x 1

%!d(string=str) %!s(int=5)
%!!(MISSING)
<nil> <nil> [] map[]
)want"},
    {"Strconv",
     R"go(package main

import (
	"fmt"
	"strconv"
)

func main() {
	for _, f := range []float64{0, 1, -2.5, 1.0 / 3, 1e100, 123456789, 5e-324} {
		fmt.Println(strconv.FormatFloat(f, 'f', -1, 64), strconv.FormatFloat(f, 'g', -1, 64), strconv.FormatFloat(f, 'e', 2, 64))
	}
	fmt.Println(strconv.FormatInt(-255, 16), strconv.FormatUint(7, 2), strconv.Quote("tab\t\"ü\x01"), strconv.QuoteToASCII("ü"))
	n, err := strconv.ParseInt("9223372036854775808", 10, 64)
	fmt.Println(n, err)
	u, err := strconv.ParseUint("0x1F", 0, 8)
	fmt.Println(u, err)
	f, err := strconv.ParseFloat("1e400", 64)
	fmt.Println(f, err)
	b, err := strconv.ParseBool("T")
	fmt.Println(b, err)
	s, err := strconv.Unquote(`"a\nb"`)
	fmt.Printf("%q %v\n", s, err)
	fmt.Println(string(strconv.AppendInt([]byte("n="), 42, 10)), strconv.Itoa(-7))
}
)go",
     R"want(0 0 0.00e+00
1 1 1.00e+00
-2.5 -2.5 -2.50e+00
0.3333333333333333 0.3333333333333333 3.33e-01
10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000 1e+100 1.00e+100
123456789 1.23456789e+08 1.23e+08
0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005 5e-324 4.94e-324
-ff 111 "tab\t\"ü\x01" "\u00fc"
9223372036854775807 strconv.ParseInt: parsing "9223372036854775808": value out of range
31 <nil>
+Inf strconv.ParseFloat: parsing "1e400": value out of range
true <nil>
"a\nb" <nil>
n=42 -7
)want"},
    {"TimeFormat",
     R"go(package main

import (
	"fmt"
	"time"
)

func main() {
	t := time.Date(2023, time.March, 5, 14, 7, 9, 123456789, time.UTC)
	fmt.Println(t)
	fmt.Println(t.Format(time.RFC3339), t.Format(time.RFC3339Nano), t.Format("Mon Jan 2 15:04:05 2006"), t.Format("02/01/06 3:04PM .000"))
	p, err := time.Parse("2006-01-02 15:04", "2024-02-29 23:59")
	fmt.Println(p, err, p.Weekday(), p.YearDay())
	_, err = time.Parse(time.RFC3339, "bad")
	fmt.Println(err)
	d, _ := time.ParseDuration("1h15m30.5s")
	fmt.Println(d, d.Minutes(), t.Add(d).Sub(t), t.Truncate(time.Hour).Format(time.Kitchen))
	loc := time.FixedZone("X", 3600*5+1800)
	fmt.Println(t.In(loc), t.Unix(), t.UnixMilli())
	fmt.Println(t.AddDate(0, 1, -5).Format("2006-01-02"), t.Month(), time.Duration(1500)*time.Microsecond)
	start := time.Now()
	time.Sleep(5 * time.Millisecond)
	fmt.Println(time.Since(start) >= 5*time.Millisecond)
	select {
	case <-time.After(10 * time.Millisecond):
		fmt.Println("after")
	}
	tk := time.NewTicker(2 * time.Millisecond)
	<-tk.C
	<-tk.C
	tk.Stop()
	fmt.Println("ticked")
}
)go",
     R"want(2023-03-05 14:07:09.123456789 +0000 UTC
2023-03-05T14:07:09Z 2023-03-05T14:07:09.123456789Z Sun Mar 5 14:07:09 2023 05/03/23 2:07PM .123
2024-02-29 23:59:00 +0000 UTC <nil> Thursday 60
parsing time "bad" as "2006-01-02T15:04:05Z07:00": cannot parse "bad" as "2006"
1h15m30.5s 75.50833333333334 1h15m30.5s 2:00PM
2023-03-05 19:37:09.123456789 +0530 X 1678025229 1678025229123
2023-03-31 March 1.5ms
true
after
ticked
)want"},
    {"TextTemplate",
     R"go(package main

import (
	"os"
	"strings"
	"text/template"
)

type Svc struct {
	Name  string
	Ports []int
	Env   map[string]string
}

func main() {
	funcs := template.FuncMap{"upper": strings.ToUpper}
	t := template.Must(template.New("svc").Funcs(funcs).Parse(`service {{.Name | upper}}
{{range $i, $p := .Ports}}{{if $i}}, {{end}}port {{$p}}{{end}}
{{range $k, $v := .Env}}{{$k}}={{printf "%q" $v}}
{{end}}{{with .Name}}named {{.}}{{else}}anon{{end}}
{{define "sub"}}[{{.}}]{{end}}{{template "sub" len .Ports}}
`))
	err := t.Execute(os.Stdout, Svc{"web", []int{80, 443}, map[string]string{"B": "2", "A": "x y"}})
	if err != nil {
		panic(err)
	}
	_, err = template.New("bad").Parse("{{.Foo")
	os.Stdout.WriteString(err.Error() + "\n")
	err = template.Must(template.New("e").Parse("{{.Missing}}")).Execute(os.Stdout, Svc{})
	os.Stdout.WriteString("\n" + err.Error() + "\n")
}
)go",
     R"want(service WEB
port 80, port 443
A="x y"
B="2"
named web
[2]
template: bad:1: unclosed action

template: e:1:2: executing "e" at <.Missing>: can't evaluate field Missing in type main.Svc
)want"},
    {"NetURL",
     R"go(package main

import (
	"fmt"
	"net/url"
)

func main() {
	u, err := url.Parse("https://user:pw@example.com:8443/a%20b/c?q=1&q=2&x=y#frag")
	fmt.Println(err, u.Scheme, u.Host, u.Hostname(), u.Port(), u.Path, u.RawQuery, u.Fragment, u.User.Username())
	fmt.Println(u.Query()["q"], u.String(), u.Redacted())
	v := url.Values{}
	v.Set("name", "a b&c")
	v.Add("z", "1")
	fmt.Println(v.Encode(), url.QueryEscape("a/b c"), url.PathEscape("a/b c"))
	r, _ := url.Parse("../d?k=v")
	fmt.Println(u.ResolveReference(r))
	_, err = url.Parse("http://[::1")
	fmt.Println(err)
}
)go",
     R"want(<nil> https example.com:8443 example.com 8443 /a b/c q=1&q=2&x=y frag user
[1 2] https://user:pw@example.com:8443/a%20b/c?q=1&q=2&x=y#frag https://user:xxxxx@example.com:8443/a%20b/c?q=1&q=2&x=y#frag
name=a+b%26c&z=1 a%2Fb+c a%2Fb%20c
https://user:pw@example.com:8443/d?k=v
parse "http://[::1": missing ']' in host
)want"},
    {"CryptoHash",
     R"go(package main

import (
	"crypto/hmac"
	"crypto/md5"
	"crypto/sha1"
	"crypto/sha256"
	"crypto/sha512"
	"encoding/hex"
	"fmt"
	"hash/adler32"
	"hash/crc32"
	"hash/fnv"
	"io"
)

func main() {
	data := []byte("The quick brown fox jumps over the lazy dog")
	fmt.Printf("%x\n", sha256.Sum256(data))
	fmt.Printf("%x\n%x\n%x\n", md5.Sum(data), sha1.Sum(data), sha512.Sum512(data))
	h := sha256.New()
	io.WriteString(h, "The quick brown fox ")
	h.Write([]byte("jumps over the lazy dog"))
	fmt.Println(hex.EncodeToString(h.Sum(nil)), h.Size(), h.BlockSize())
	m := hmac.New(sha256.New, []byte("key"))
	m.Write(data)
	fmt.Printf("%x\n", m.Sum(nil))
	fmt.Println(crc32.ChecksumIEEE(data), crc32.Checksum(data, crc32.MakeTable(crc32.Castagnoli)), adler32.Checksum(data))
	f := fnv.New64a()
	f.Write(data)
	f32 := fnv.New32()
	f32.Write(data)
	fmt.Println(f.Sum64(), f32.Sum32())
}
)go",
     R"want(d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592
9e107d9d372bb6826bd81d3542a419d6
2fd4e1c67a2d28fced849ee1bb76e7391b93eb12
07e547d9586f6a73f73fbac0435ed76951218fb7d0c8d788a309d785436bbb642e93a252a954f23912547d1e8a3b5ed6e1bfd7097821233fa0538f3db854fee6
d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592 32 64
f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8
1095738169 576848900 1541148634
17580284887202820368 3922226286
)want"},
    {"MathBitsUTF16",
     R"go(package main

import (
	"fmt"
	"math"
	"math/bits"
	"unicode"
	"unicode/utf16"
	"unicode/utf8"
)

func main() {
	fmt.Println(bits.OnesCount(255), bits.LeadingZeros64(1), bits.TrailingZeros32(8), bits.Len(1023), bits.Reverse8(1), bits.RotateLeft32(1, -1))
	hi, lo := bits.Mul64(math.MaxUint64, 3)
	sum, carry := bits.Add64(math.MaxUint64, 1, 0)
	fmt.Println(hi, lo, sum, carry)
	e := utf16.Encode([]rune("a😀"))
	fmt.Println(e, string(utf16.Decode(e)), utf16.IsSurrogate(0xd800))
	fmt.Println(utf8.RuneLen('€'), utf8.ValidString("a\xffb"), utf8.RuneCountInString("héllo"), []byte(string(utf8.AppendRune(nil, 'é'))))
	fmt.Println(unicode.IsLetter('ж'), unicode.IsDigit('٣'), unicode.Is(unicode.Han, '中'), unicode.SimpleFold('A'), string(unicode.ToTitle('ǆ')))
}
)go",
     R"want(8 63 3 10 128 2147483648
2 18446744073709551613 0 1
[97 55357 56832] a😀 true
3 false 5 [195 169]
true true true 97 ǅ
)want"},
    {"IOFS",
     R"go(package main

import (
	"fmt"
	"io"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"strings"
)

func main() {
	dir, _ := os.MkdirTemp("", "iofs")
	defer os.RemoveAll(dir)
	os.MkdirAll(filepath.Join(dir, "a/b"), 0o755)
	os.WriteFile(filepath.Join(dir, "a/x.txt"), []byte("xx"), 0o644)
	os.WriteFile(filepath.Join(dir, "a/b/y.go"), []byte("yyy"), 0o644)
	fsys := os.DirFS(dir)
	var seen []string
	fs.WalkDir(fsys, ".", func(p string, d fs.DirEntry, err error) error {
		seen = append(seen, p+map[bool]string{true: "/", false: ""}[d.IsDir()])
		return nil
	})
	fmt.Println(seen)
	m, _ := fs.Glob(fsys, "a/*.txt")
	data, err := fs.ReadFile(fsys, "a/b/y.go")
	fmt.Println(m, string(data), err)
	sub, _ := fs.Sub(fsys, "a")
	ents, _ := fs.ReadDir(sub, ".")
	var names []string
	for _, e := range ents {
		names = append(names, e.Name())
	}
	sort.Strings(names)
	fmt.Println(names)
	_, err = fs.Stat(fsys, "missing")
	fmt.Println(strings.Replace(err.Error(), dir, "DIR", 1))
	var sb strings.Builder
	n, _ := io.Copy(&sb, io.LimitReader(strings.NewReader("abcdef"), 4))
	pr, pw := io.Pipe()
	go func() { fmt.Fprint(pw, "piped"); pw.Close() }()
	all, _ := io.ReadAll(pr)
	fmt.Println(sb.String(), n, string(all), io.EOF)
	mr := io.MultiReader(strings.NewReader("1"), strings.NewReader("2"))
	b, _ := io.ReadAll(mr)
	fmt.Println(string(b))
}
)go",
     R"want([./ a/ a/b/ a/b/y.go a/x.txt]
[a/x.txt] yyy <nil>
[b x.txt]
stat DIR/missing: no such file or directory
abcd 4 piped EOF
12
)want"},
    {"SortPkg",
     R"go(package main

import (
	"fmt"
	"sort"
)

type byLen []string

func (s byLen) Len() int           { return len(s) }
func (s byLen) Less(i, j int) bool { return len(s[i]) < len(s[j]) }
func (s byLen) Swap(i, j int)      { s[i], s[j] = s[j], s[i] }

func main() {
	words := []string{"banana", "kiwi", "apple", "fig", "cherry"}
	sort.Stable(byLen(words))
	fmt.Println(words)
	people := []struct {
		Name string
		Age  int
	}{{"a", 30}, {"b", 25}, {"c", 30}, {"d", 20}}
	sort.SliceStable(people, func(i, j int) bool { return people[i].Age < people[j].Age })
	fmt.Println(people)
	xs := []int{5, 2, 8, 1, 9, 3}
	sort.Sort(sort.Reverse(sort.IntSlice(xs)))
	fmt.Println(xs, sort.IsSorted(sort.IntSlice(xs)))
	sort.Ints(xs)
	fmt.Println(sort.SearchInts(xs, 8), sort.Search(100, func(i int) bool { return i*i >= 50 }))
	fl := []float64{2.5, -1, 3}
	sort.Float64s(fl)
	fmt.Println(fl)
}
)go",
     R"want([fig kiwi apple banana cherry]
[{d 20} {b 25} {a 30} {c 30}]
[9 8 5 3 2 1] false
4 8
[-1 2.5 3]
)want"},
    {"CompressGzipTar",
     R"go(package main

import (
	"archive/tar"
	"bytes"
	"compress/gzip"
	"fmt"
	"io"
	"time"
)

func main() {
	var buf bytes.Buffer
	gz := gzip.NewWriter(&buf)
	tw := tar.NewWriter(gz)
	files := []struct{ name, body string }{{"a.txt", "alpha"}, {"dir/b.txt", "bravo bravo"}}
	for _, f := range files {
		tw.WriteHeader(&tar.Header{Name: f.name, Mode: 0o644, Size: int64(len(f.body)), ModTime: time.Unix(1700000000, 0)})
		tw.Write([]byte(f.body))
	}
	tw.Close()
	gz.Close()
	zr, err := gzip.NewReader(&buf)
	if err != nil {
		panic(err)
	}
	tr := tar.NewReader(zr)
	for {
		h, err := tr.Next()
		if err == io.EOF {
			break
		}
		if err != nil {
			panic(err)
		}
		body, _ := io.ReadAll(tr)
		fmt.Println(h.Name, h.Size, h.Mode, h.ModTime.UTC(), string(body))
	}
	_, err = gzip.NewReader(bytes.NewReader([]byte("not gzip")))
	fmt.Println(err)
}
)go",
     R"want(a.txt 5 420 2023-11-14 22:13:20 +0000 UTC alpha
dir/b.txt 11 420 2023-11-14 22:13:20 +0000 UTC bravo bravo
unexpected EOF
)want"},
    {"OsExec",
     R"go(package main

import (
	"bytes"
	"fmt"
	"os/exec"
	"strings"
)

func main() {
	out, err := exec.Command("echo", "hello", "exec").Output()
	fmt.Printf("%q %v\n", out, err)
	cmd := exec.Command("sh", "-c", "cat; echo err >&2; exit 3")
	cmd.Stdin = strings.NewReader("input\n")
	var stdout, stderr bytes.Buffer
	cmd.Stdout, cmd.Stderr = &stdout, &stderr
	err = cmd.Run()
	fmt.Printf("%q %q %v\n", stdout.String(), stderr.String(), err)
	if ee, ok := err.(*exec.ExitError); ok {
		fmt.Println(ee.ExitCode())
	}
	_, err = exec.LookPath("no-such-program-xyz")
	fmt.Println(err)
}
)go",
     R"want("hello exec\n" <nil>
"input\n" "err\n" exit status 3
3
exec: "no-such-program-xyz": executable file not found in $PATH
)want"},
    {"TemplatesBigAndMore",
     R"go(package main

import (
	"container/list"
	"encoding/csv"
	"encoding/pem"
	"fmt"
	"html/template"
	"math/big"
	"math/rand"
	"mime"
	"os"
	"strings"
)

func main() {
	t := template.Must(template.New("p").Parse(`<a href="{{.URL}}">{{.Text}}</a><script>var x = {{.Text}};</script>` + "\n"))
	t.Execute(os.Stdout, map[string]string{"URL": "http://x/?q=a b&c=<d>", "Text": "<b>\"hi\"</b>"})
	a, _ := new(big.Int).SetString("123456789012345678901234567890", 10)
	b := new(big.Int).Exp(big.NewInt(2), big.NewInt(100), nil)
	fmt.Println(new(big.Int).Mul(a, b), new(big.Int).Mod(a, big.NewInt(97)), b.BitLen())
	r := new(big.Rat).SetFrac64(1, 3)
	fmt.Println(r.FloatString(5), new(big.Float).SetPrec(100).Quo(big.NewFloat(1), big.NewFloat(3)).Text('g', 20))
	l := list.New()
	l.PushBack(1)
	l.PushFront(0)
	for e := l.Front(); e != nil; e = e.Next() {
		fmt.Print(e.Value, " ")
	}
	fmt.Println()
	rec, err := csv.NewReader(strings.NewReader("a,\"b,c\"\n1,2\n")).ReadAll()
	fmt.Println(rec, err)
	blk, _ := pem.Decode([]byte("-----BEGIN X-----\naGVsbG8=\n-----END X-----\n"))
	fmt.Println(blk.Type, string(blk.Bytes))
	fmt.Println(mime.TypeByExtension(".json"), rand.New(rand.NewSource(1)).Intn(100))
}
)go",
     R"want(<a href="http://x/?q=a%20b&amp;c=%3cd%3e">&lt;b&gt;&#34;hi&#34;&lt;/b&gt;</a><script>var x = "\u003cb\u003e\"hi\"\u003c/b\u003e";</script>
156500072693749876333549759454926973536814597484617284976640 52 101
0.33333 0.33333333333333333333
0 1 
[[a b,c] [1 2]] <nil>
X hello
application/json 81
)want"},

    // One program for the network packages: loading them is the costly part.
    {"NetHTTPAndTLS",
     R"go(package main

import (
	"bufio"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"errors"
	"fmt"
	"io"
	"log"
	"math/big"
	"net"
	"net/http"
	"net/http/httptest"
	"os"
	"strings"
	"time"
)

func tcp() {
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		panic(err)
	}
	defer ln.Close()
	go func() {
		c, err := ln.Accept()
		if err != nil {
			panic(err)
		}
		defer c.Close()
		r := bufio.NewReader(c)
		for {
			line, err := r.ReadString('\n')
			if err != nil {
				return
			}
			fmt.Fprintf(c, "echo %s", line)
		}
	}()
	c, err := net.Dial("tcp", ln.Addr().String())
	if err != nil {
		panic(err)
	}
	defer c.Close()
	r := bufio.NewReader(c)
	for _, w := range []string{"one", strings.Repeat("x", 100000)} {
		fmt.Fprintf(c, "%s\n", w)
		line, err := r.ReadString('\n')
		fmt.Println(len(line), err)
	}
	c.SetReadDeadline(time.Now().Add(20 * time.Millisecond))
	_, err = r.ReadByte()
	var ne net.Error
	fmt.Println(err != nil, errors.Is(err, os.ErrDeadlineExceeded), errors.As(err, &ne) && ne.Timeout())
	_, err = net.Dial("tcp", "127.0.0.1:1")
	fmt.Println(err)
}

func plainHTTP() {
	srv := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		b, _ := io.ReadAll(r.Body)
		w.Header().Set("X-Method", r.Method)
		w.WriteHeader(http.StatusAccepted)
		fmt.Fprintf(w, "%s %q %s %s", r.URL.Path, r.URL.Query().Get("q"), r.Header.Get("Content-Type"), b)
	}))
	defer srv.Close()
	resp, err := http.Get(srv.URL + "/get?q=a+b")
	if err != nil {
		panic(err)
	}
	b, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	fmt.Println(resp.StatusCode, resp.Header.Get("X-Method"), string(b))
	resp, err = http.Post(srv.URL+"/post", "text/plain", strings.NewReader("payload"))
	if err != nil {
		panic(err)
	}
	b, _ = io.ReadAll(resp.Body)
	resp.Body.Close()
	fmt.Println(resp.Status, resp.Header.Get("X-Method"), string(b))
}

func secureHTTP() {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		panic(err)
	}
	tmpl := &x509.Certificate{
		SerialNumber: big.NewInt(7),
		Subject:      pkix.Name{CommonName: "test"},
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(time.Hour),
		IPAddresses:  []net.IP{net.IPv4(127, 0, 0, 1)},
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, &key.PublicKey, key)
	if err != nil {
		panic(err)
	}
	cert, err := x509.ParseCertificate(der)
	if err != nil {
		panic(err)
	}
	fmt.Println(cert.Subject.CommonName, cert.SerialNumber, cert.IPAddresses)
	pool := x509.NewCertPool()
	pool.AddCert(cert)
	ln, err := tls.Listen("tcp", "127.0.0.1:0", &tls.Config{
		Certificates: []tls.Certificate{{Certificate: [][]byte{der}, PrivateKey: key}},
	})
	if err != nil {
		panic(err)
	}
	srv := &http.Server{
		Handler: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			fmt.Fprintf(w, "tls %v", r.TLS != nil)
		}),
		ErrorLog: log.New(io.Discard, "", 0),
	}
	go srv.Serve(ln)
	defer srv.Close()
	client := &http.Client{Transport: &http.Transport{TLSClientConfig: &tls.Config{RootCAs: pool}}}
	resp, err := client.Get("https://" + ln.Addr().String() + "/")
	if err != nil {
		panic(err)
	}
	b, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	fmt.Println(resp.StatusCode, string(b), resp.TLS.Version == tls.VersionTLS13)
	// A client that does not trust the certificate (an empty pool: the system's roots would
	// take long to parse interpreted).
	client = &http.Client{Transport: &http.Transport{TLSClientConfig: &tls.Config{RootCAs: x509.NewCertPool()}}}
	_, err = client.Get("https://" + ln.Addr().String() + "/")
	var unknown x509.UnknownAuthorityError
	fmt.Println(errors.As(err, &unknown))
}

func main() {
	tcp()
	plainHTTP()
	secureHTTP()
}
)go",
     R"want(9 <nil>
100006 <nil>
true true true
dial tcp 127.0.0.1:1: connect: connection refused
202 GET /get "a b"  
202 Accepted POST /post "" text/plain payload
test 7 [127.0.0.1]
200 tls true true
true
)want"},
    {"EllipticCurves",
     R"go(package main

import (
	"crypto/ecdsa"
	"crypto/ed25519"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/sha256"
	"fmt"
)

func main() {
	k := sha256.Sum256([]byte("scalar"))
	for _, c := range []elliptic.Curve{elliptic.P224(), elliptic.P256(), elliptic.P384(), elliptic.P521()} {
		x, y := c.ScalarBaseMult(k[:])
		x2, y2 := c.ScalarMult(x, y, k[:16])
		x3, y3 := c.Double(c.Add(x, y, x2, y2))
		fmt.Println(c.Params().Name, x.Text(16)[:16], y2.Text(16)[:16], x3.Text(16)[:16], y3.Text(16)[:16], c.IsOnCurve(x3, y3))
		key, err := ecdsa.GenerateKey(c, rand.Reader)
		if err != nil {
			panic(err)
		}
		sig, err := ecdsa.SignASN1(rand.Reader, key, k[:])
		fmt.Println(err, ecdsa.VerifyASN1(&key.PublicKey, k[:], sig), ecdsa.VerifyASN1(&key.PublicKey, k[1:], sig))
	}
	priv := ed25519.NewKeyFromSeed(k[:])
	sig := ed25519.Sign(priv, []byte("message"))
	fmt.Printf("%x %v\n", sig[:16], ed25519.Verify(priv.Public().(ed25519.PublicKey), []byte("message"), sig))
}
)go",
     R"want(P-224 a476ca12b8362cd7 7ce62fed1592f641 9b109f50f975a3b5 d7490a29204229f6 true
<nil> true false
P-256 94bd3cbe2c036afb 709512c5ef321e84 780ca569feae2e97 43ab323d2bec1f6f true
<nil> true false
P-384 f30fb34124e9150c b661077cde219c21 6c2c6d36e81c2c23 5a0f16605edbc0cf true
<nil> true false
P-521 64b6dfc68ab27f5c 128158b4c5d34fd3 697240bf7d9ef0c8 1b991825de0940e5 true
<nil> true false
900ca1059abfa7e585b921daaee1a93e true
)want"},
    {"OsFilesAndEnv",
     R"go(package main

import (
	"fmt"
	"os"
	"strings"
	"time"
)

func main() {
	os.Setenv("X", "1")
	fmt.Println(os.ExpandEnv("a $X ${X} $Y. $ ${} ${X $1 $$ ${*}x"))
	fmt.Println(os.Expand("$a-${b}_$c9 x$", func(s string) string { return "<" + s + ">" }))
	fmt.Println(os.Getpagesize(), os.Geteuid() == os.Getuid(), os.Getegid() == os.Getgid())
	g, err := os.Getgroups()
	fmt.Println(g != nil || err == nil)
	d, _ := os.MkdirTemp("", "x")
	defer os.RemoveAll(d)
	f, _ := os.Create(d + "/f")
	f.WriteString("hello world")
	n, err := f.WriteAt([]byte("HE"), 0)
	fmt.Println(n, err, f.Truncate(5), f.Sync(), f.Chmod(0600))
	f.Close()
	b, _ := os.ReadFile(d + "/f")
	fmt.Println(string(b))
	fmt.Println(os.Link(d+"/f", d+"/g"), os.Truncate(d+"/g", 2), os.Chown(d+"/g", os.Getuid(), -1))
	t := time.Date(2020, 1, 2, 3, 4, 5, 0, time.UTC)
	fmt.Println(os.Chtimes(d+"/g", t, t))
	st, _ := os.Stat(d + "/f")
	fmt.Println(st.Size(), st.ModTime().UTC())
	a, _ := os.OpenFile(d+"/f", os.O_APPEND|os.O_WRONLY, 0)
	_, err = a.WriteAt([]byte("x"), 0)
	fmt.Println(err)
	r, w, err := os.Pipe()
	w.WriteString("piped")
	w.Close()
	buf := make([]byte, 10)
	n, _ = r.Read(buf)
	fmt.Println(string(buf[:n]), err)
	err = os.Truncate(d+"/missing", 0)
	fmt.Println(strings.Replace(err.Error(), d, "D", 1), os.IsTimeout(os.ErrDeadlineExceeded))
}
)go",
     R"want(a 1 1 . $  x
<a>-<b>_<c9> x$
4096 true true
true
2 <nil> <nil> <nil> <nil>
HEllo
<nil> <nil> <nil>
<nil>
2 2020-01-02 03:04:05 +0000 UTC
os: invalid use of WriteAt on file opened with O_APPEND
piped <nil>
truncate D/missing: no such file or directory true
)want"},
    {"OsSignal",
     R"go(package main

import (
	"fmt"
	"os"
	"os/signal"
	"syscall"
	"time"
)

func main() {
	c := make(chan os.Signal, 1)
	signal.Notify(c, syscall.SIGUSR1, syscall.SIGTERM, os.Interrupt)
	for _, s := range []syscall.Signal{syscall.SIGUSR1, syscall.SIGTERM, syscall.SIGINT} {
		syscall.Kill(os.Getpid(), s)
		fmt.Println(<-c)
	}
	signal.Ignore(syscall.SIGUSR2)
	fmt.Println(signal.Ignored(syscall.SIGUSR2), signal.Ignored(syscall.SIGUSR1))
	syscall.Kill(os.Getpid(), syscall.SIGUSR2)
	signal.Stop(c)
	signal.Notify(c, syscall.SIGUSR1)
	signal.Reset(syscall.SIGUSR1)
	select {
	case s := <-c:
		fmt.Println("unexpected", s)
	case <-time.After(50 * time.Millisecond):
		fmt.Println("stopped")
	}
}
)go",
     R"want(user defined signal 1
terminated
interrupt
true false
stopped
)want"},
    {"Testing",
     R"go(package main

import (
	"flag"
	"fmt"
	"testing"
)

var sink []int

func main() {
	kept := testing.AllocsPerRun(100, func() { sink = make([]int, 8) })
	none := testing.AllocsPerRun(100, func() {})
	fmt.Println(kept, none)
	testing.Init()
	flag.Parse()
	fmt.Println(testing.Short(), testing.Verbose())
}
)go",
     R"want(1 0
false false
)want"},
    {"FmtOperandIndexes",
     R"go(package main

import "fmt"

type Int int

func (i Int) String() string { return fmt.Sprintf("Int=%d", int(i)) }

type P struct{}

func (p *P) String() string { return "p" }

func main() {
	fmt.Printf("%[1]T %#[1]v %[1]s %[1]d\n", Int(3))
	fmt.Printf("%[1]T %#[1]v %[1]s\n", &P{})
	var nilp *P
	fmt.Printf("%[1]T %#[1]v %[1]s|%v\n", nilp, nilp)
	fmt.Printf("%[2]s %[1]v %[2]x\n", 1, Int(2))
}
)go",
     R"want(main.Int 3 Int=3 3
*main.P &main.P{} p
*main.P (*main.P)(nil) p|p
Int=2 1 496e743d32
)want"},
};

class StdlibCoverageTest : public testing::TestWithParam<GoCase> {};

TEST_P(StdlibCoverageTest, PrintsWhatGoPrints) { CheckGoCase(kCases, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, StdlibCoverageTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace drovo::interp
