// The packages plugins use beyond the core library (context, flag, io/ioutil, os files,
// path/filepath, text/tabwriter, regexp, os/exec, time's timers), run end to end. Each row's
// expected output is what the same program prints under Go 1.19.
#include <gtest/gtest.h>

#include "testing/go_cases.h"

namespace drovo::interp {
namespace {

const std::vector<GoCase> kCases = {
    {"Context",
     R"go(package main

import (
	"context"
	"errors"
	"fmt"
	"time"
)

type key string

func main() {
	root, cancelRoot := context.WithCancel(context.Background())
	child, cancelChild := context.WithCancel(context.WithValue(root, key("k"), "v"))
	defer cancelChild()
	woke := make(chan error)
	go func() {
		<-child.Done()
		woke <- child.Err()
	}()
	fmt.Println(child.Value(key("k")), child.Value(key("other")), child.Err())
	cancelRoot()
	fmt.Println(<-woke, root.Err() == context.Canceled)
	fmt.Println(context.Background(), context.TODO(), child)

	start := time.Now()
	short, cancelShort := context.WithTimeout(context.Background(), 20*time.Millisecond)
	defer cancelShort()
	dl, ok := short.Deadline()
	<-short.Done()
	fmt.Println(short.Err(), errors.Is(short.Err(), context.DeadlineExceeded), ok,
		dl.Sub(start) >= 20*time.Millisecond, time.Since(start) >= 20*time.Millisecond)

	// A child's deadline is its parent's when that is earlier; cancelling the parent reaches it.
	// (Goroutine counts after cancelling are the next row's: Go's own count is racy here.)
	long, cancelLong := context.WithDeadline(context.Background(), time.Now().Add(time.Hour))
	inner, cancelInner := context.WithTimeout(long, 2*time.Hour)
	d1, _ := long.Deadline()
	d2, _ := inner.Deadline()
	fmt.Println(d1 == d2)
	cancelLong()
	<-inner.Done()
	cancelInner()
	time.Sleep(10 * time.Millisecond)
	fmt.Println(inner.Err())

	defer func() { fmt.Println(recover()) }()
	context.WithValue(context.Background(), []int{1}, 1)
}
)go",
     "v <nil> <nil>\n"
     "context canceled true\n"
     "context.Background context.TODO context.Background.WithCancel.WithValue(type "
     "main.key, val v).WithCancel\n"
     "context deadline exceeded true true true true\n"
     "true\n"
     "context canceled\n"
     "key is not comparable\n"},
    // Go counts goroutines of its own here; the interpreter must leave none behind.
    {"CancelledDeadlineLeavesNoGoroutine",
     R"go(package main

import (
	"context"
	"fmt"
	"runtime"
	"time"
)

func main() {
	before := runtime.NumGoroutine()
	long, cancelLong := context.WithDeadline(context.Background(), time.Now().Add(time.Hour))
	inner, cancelInner := context.WithTimeout(long, 2*time.Hour)
	cancelLong()
	<-inner.Done()
	cancelInner()
	time.Sleep(10 * time.Millisecond)
	fmt.Println(runtime.NumGoroutine() == before)
}
)go",
     "true\n", false},
    {"ParseDuration",
     R"go(package main

import (
	"fmt"
	"time"
)

func main() {
	for _, s := range []string{"1h2m3.5s", "-1.5h", "300ms", "2us", "1µs", ".5s", "1", "", "3x", "1.s", "9223372036854775808ns"} {
		d, err := time.ParseDuration(s)
		fmt.Println(d, err)
	}
}
)go",
     "1h2m3.5s <nil>\n"
     "-1h30m0s <nil>\n"
     "300ms <nil>\n"
     "2µs <nil>\n"
     "1µs <nil>\n"
     "500ms <nil>\n"
     "0s time: missing unit in duration \"1\"\n"
     "0s time: invalid duration \"\"\n"
     "0s time: unknown unit \"x\" in duration \"3x\"\n"
     "1s <nil>\n"
     "0s time: invalid duration \"9223372036854775808ns\"\n"},
    {"TimersStopAndReset",
     R"go(package main

import (
	"fmt"
	"runtime"
	"time"
)

func main() {
	before := runtime.NumGoroutine()
	t := time.NewTimer(time.Hour)
	fmt.Println(t.Stop(), t.Stop())
	fired := make(chan bool, 1)
	f := time.AfterFunc(time.Hour, func() { fired <- true })
	f.Reset(time.Millisecond)
	fmt.Println(<-fired)
	t.Reset(time.Millisecond)
	<-t.C
	tk := time.NewTicker(time.Millisecond)
	<-tk.C
	<-tk.C
	tk.Stop()
	time.Sleep(10 * time.Millisecond)
	fmt.Println(runtime.NumGoroutine() == before)
	select {
	case <-time.After(time.Millisecond):
		fmt.Println("after")
	}
}
)go",
     "true false\n"
     "true\n"
     "true\n"
     "after\n"},
    {"Flag",
     R"go(package main

import (
	"flag"
	"fmt"
	"os"
	"strings"
	"time"
)

type list []string

func (l *list) String() string     { return strings.Join(*l, ",") }
func (l *list) Set(v string) error { *l = append(*l, v); return nil }

func main() {
	fs := flag.NewFlagSet("tool", flag.ContinueOnError)
	var out strings.Builder
	fs.SetOutput(&out)
	n := fs.Int("n", 3, "`count` of things")
	v := fs.Bool("v", false, "verbose")
	name := fs.String("name", "x", "a name")
	d := fs.Duration("wait", time.Second, "how long")
	f := fs.Float64("ratio", 0.5, "ratio")
	var l list
	fs.Var(&l, "I", "include dir (repeatable)")
	err := fs.Parse([]string{"-n=7", "--v", "-name", "bob", "-wait", "1m30s", "-I", "a", "-I=b", "rest", "-n", "9"})
	fmt.Println(err, *n, *v, *name, *d, *f, []string(l), fs.Args(), fs.NArg(), fs.NFlag())
	fs.Visit(func(fl *flag.Flag) { fmt.Print(fl.Name, " ") })
	fmt.Println()
	for _, args := range [][]string{{"-n", "x"}, {"-zzz"}, {"-name"}, {"-h"}} {
		out.Reset()
		err := fs.Parse(args)
		first, _, _ := strings.Cut(out.String(), "\n")
		fmt.Printf("%v | %s | %d\n", err, first, strings.Count(out.String(), "\n"))
	}
	os.Args = []string{"prog", "-b", "-s", "hi", "tail"}
	b := flag.Bool("b", false, "")
	s := flag.String("s", "", "")
	flag.Parse()
	fmt.Println(*b, *s, flag.Args(), flag.Parsed())
	fs.SetOutput(os.Stdout)
	fs.PrintDefaults()
}
)go",
     "<nil> 7 true bob 1m30s 0.5 [a b] [rest -n 9] 3 5\n"
     "I n name v wait \n"
     "invalid value \"x\" for flag -n: parse error | invalid value \"x\" for flag -n: parse "
     "error | 13\n"
     "flag provided but not defined: -zzz | flag provided but not defined: -zzz | 13\n"
     "flag needs an argument: -name | flag needs an argument: -name | 13\n"
     "flag: help requested | Usage of tool: | 12\n"
     "true hi [tail] true\n"
     "  -I value\n"
     "    \tinclude dir (repeatable)\n"
     "  -n count\n"
     "    \tcount of things (default 3)\n"
     "  -name string\n"
     "    \ta name (default \"x\")\n"
     "  -ratio float\n"
     "    \tratio (default 0.5)\n"
     "  -v\tverbose\n"
     "  -wait duration\n"
     "    \thow long (default 1s)\n"},
    {"FilesAndIoutil",
     R"go(package main

import (
	"errors"
	"fmt"
	"io"
	"io/fs"
	"io/ioutil"
	"os"
	"strings"
)

func main() {
	dir, err := ioutil.TempDir("", "iotest-*")
	if err != nil {
		panic(err)
	}
	defer os.RemoveAll(dir)
	fmt.Println(strings.HasPrefix(dir, os.TempDir()+"/iotest-"))
	must(ioutil.WriteFile(dir+"/b.txt", []byte("hello\nworld\n"), 0640))
	must(os.Mkdir(dir+"/sub", 0755))
	must(os.MkdirAll(dir+"/sub/x/y", 0755))
	f, err := ioutil.TempFile(dir, "a*.log")
	must(err)
	fmt.Fprintf(f, "%d bytes", 7)
	must(f.Close())
	data, err := ioutil.ReadFile(dir + "/b.txt")
	fmt.Printf("%q %v\n", data, err)
	infos, err := ioutil.ReadDir(dir)
	for _, fi := range infos {
		name := fi.Name()
		if strings.HasPrefix(name, "a") {
			name = "a*.log"
		}
		size := fi.Size()
		if fi.IsDir() {
			size = -1
		}
		fmt.Println(name, size, fi.Mode(), fi.IsDir())
	}
	back, _ := ioutil.ReadFile(f.Name())
	fmt.Println(string(back), err)
	all, err := ioutil.ReadAll(io.LimitReader(strings.NewReader(strings.Repeat("z", 2000)), 1500))
	fmt.Println(len(all), err)
	n, err := io.Copy(ioutil.Discard, strings.NewReader("abc"))
	fmt.Println(n, err)
	rc := ioutil.NopCloser(strings.NewReader("r"))
	fmt.Println(rc.Close())

	_, err = ioutil.ReadFile(dir + "/missing")
	fmt.Println(err != nil, os.IsNotExist(err), errors.Is(err, fs.ErrNotExist), strings.ReplaceAll(err.Error(), dir, "DIR"))
	err = os.Mkdir(dir+"/sub", 0755)
	fmt.Println(os.IsExist(err), strings.ReplaceAll(err.Error(), dir, "DIR"))
	_, err = ioutil.ReadDir(dir + "/b.txt")
	fmt.Println(strings.ReplaceAll(err.Error(), dir, "DIR"))
	must(os.Rename(dir+"/b.txt", dir+"/c.txt"))
	st, err := os.Stat(dir + "/c.txt")
	fmt.Println(st.Name(), st.Size(), err)
	fh, _ := os.Open(dir + "/c.txt")
	buf := make([]byte, 4)
	k, err := fh.Read(buf)
	fmt.Println(k, string(buf[:k]), err)
	fh.Close()
	_, err = fh.Read(buf)
	fmt.Println(strings.ReplaceAll(err.Error(), dir, "DIR"), errors.Is(err, os.ErrClosed))
	must(os.RemoveAll(dir + "/sub"))
	_, err = os.Stat(dir + "/sub/x")
	fmt.Println(os.IsNotExist(err))
}

func must(err error) {
	if err != nil {
		panic(err)
	}
}
)go",
     "true\n"
     "\"hello\\nworld\\n\" <nil>\n"
     "a*.log 7 -rw------- false\n"
     "b.txt 12 -rw-r----- false\n"
     "sub -1 drwxr-xr-x true\n"
     "7 bytes <nil>\n"
     "1500 <nil>\n"
     "3 <nil>\n"
     "<nil>\n"
     "true true true open DIR/missing: no such file or directory\n"
     "true mkdir DIR/sub: file exists\n"
     "readdirent DIR/b.txt: not a directory\n"
     "c.txt 12 <nil>\n"
     "4 hell <nil>\n"
     "read DIR/c.txt: file already closed true\n"
     "true\n"},
    {"PathsAndWalking",
     R"go(package main

import (
	"fmt"
	"io/fs"
	"os"
	"path"
	"path/filepath"
	"strings"
)

func main() {
	fmt.Println(path.Join("a", "b/../c", "/d"), path.Clean("//x/./y/.."), path.Base("/a/b.tar.gz"), path.Ext("b.tar.gz"), path.Dir("a/b/"))
	fmt.Println(filepath.Join("/etc", "..", "usr", "lib"), filepath.IsAbs("x/y"), filepath.SplitList("/a:/b"))
	dir, file := filepath.Split("/srv/app/conf.yaml")
	fmt.Println(dir, file, filepath.ToSlash("a/b"))
	rel, err := filepath.Rel("/a/b", "/a/c/d")
	fmt.Println(rel, err)
	_, err = filepath.Rel("/a", "b")
	fmt.Println(err)
	for _, c := range [][2]string{{"*.go", "main.go"}, {"a/*/c", "a/b/c"}, {"a/*", "a/b/c"}, {"[a-c]?", "bz"}, {"[", "x"}} {
		ok, err := path.Match(c[0], c[1])
		fmt.Println(c, ok, err)
	}
	root, _ := os.MkdirTemp("", "walk")
	defer os.RemoveAll(root)
	os.MkdirAll(filepath.Join(root, "a", "skip", "deep"), 0755)
	os.MkdirAll(filepath.Join(root, "b"), 0755)
	for _, f := range []string{"a/1.txt", "a/skip/2.txt", "b/3.go", "top.go"} {
		os.WriteFile(filepath.Join(root, f), []byte(f), 0644)
	}
	filepath.WalkDir(root, func(p string, d fs.DirEntry, err error) error {
		if d.Name() == "skip" {
			return filepath.SkipDir
		}
		fmt.Println(strings.TrimPrefix(p, root), d.IsDir())
		return nil
	})
	n := 0
	filepath.Walk(root, func(p string, info fs.FileInfo, err error) error { n++; return nil })
	matches, err := filepath.Glob(filepath.Join(root, "*", "*.go"))
	fmt.Println(n, len(matches), strings.TrimPrefix(matches[0], root), err)
	abs, _ := filepath.Abs("x")
	wd, _ := os.Getwd()
	fmt.Println(abs == filepath.Join(wd, "x"))
	os.Symlink(filepath.Join(root, "b"), filepath.Join(root, "link"))
	real, err := filepath.EvalSymlinks(filepath.Join(root, "link"))
	rr, _ := filepath.EvalSymlinks(root)
	fmt.Println(strings.TrimPrefix(real, rr), err)
}
)go",
     "a/c/d /x b.tar.gz .gz a/b\n"
     "/usr/lib false [/a /b]\n"
     "/srv/app/ conf.yaml a/b\n"
     "../c/d <nil>\n"
     "Rel: can't make b relative to /a\n"
     "[*.go main.go] true <nil>\n"
     "[a/*/c a/b/c] true <nil>\n"
     "[a/* a/b/c] false <nil>\n"
     "[[a-c]? bz] true <nil>\n"
     "[[ x] false syntax error in pattern\n"
     " true\n"
     "/a true\n"
     "/a/1.txt false\n"
     "/b true\n"
     "/b/3.go false\n"
     "/top.go false\n"
     "9 1 /b/3.go <nil>\n"
     "true\n"
     "/b <nil>\n"},
    {"Tabwriter",
     R"go(package main

import (
	"fmt"
	"os"
	"text/tabwriter"
)

func main() {
	w := tabwriter.NewWriter(os.Stdout, 0, 8, 1, ' ', tabwriter.AlignRight|tabwriter.Debug)
	fmt.Fprintln(w, "a\tb\tc")
	fmt.Fprintln(w, "aa\tbbbbb\tc")
	fmt.Fprintln(w, "aaa\t\tlast")
	w.Flush()
	w = tabwriter.NewWriter(os.Stdout, 5, 0, 2, '.', 0)
	fmt.Fprintf(w, "NAME\tSTATUS\tAGE\nweb-1\tRunning\t3d\ndb\tPending\t10m\n\nsolo\tx\n")
	w.Flush()
}
)go",
     "   a|     b|c\n"
     "  aa| bbbbb|c\n"
     " aaa|      |last\n"
     "NAME...STATUS...AGE\n"
     "web-1..Running..3d\n"
     "db.....Pending..10m\n"
     "\n"
     "solo..x\n"},
    {"Regexp",
     R"go(package main

import (
	"fmt"
	"regexp"
	"strings"
)

func main() {
	re := regexp.MustCompile(`(?P<key>\w+)=(?P<val>\d*)`)
	s := "a=1, bb=22, c=, =3"
	fmt.Println(re.MatchString(s), re.NumSubexp(), re.SubexpNames(), re.SubexpIndex("val"), re)
	fmt.Println(re.FindString(s), re.FindStringIndex(s), re.FindStringSubmatch(s))
	fmt.Println(re.FindAllString(s, -1), re.FindAllString(s, 2))
	fmt.Println(re.FindAllStringSubmatch(s, -1), re.FindAllStringSubmatchIndex(s, 1))
	fmt.Println(re.ReplaceAllString(s, "${val}:$key$$"), re.ReplaceAllLiteralString(s, "$1"))
	fmt.Println(re.ReplaceAllStringFunc(s, strings.ToUpper), string(re.ReplaceAll([]byte(s), []byte("<$2>"))))
	fmt.Printf("%q\n", regexp.MustCompile(`a*`).FindAllString("baaab", -1))
	fmt.Printf("%q\n", regexp.MustCompile(`a*`).ReplaceAllString("baaab", "-"))
	fmt.Printf("%q\n", regexp.MustCompile(`\s*,\s*`).Split("x , y,z,, w", -1))
	fmt.Printf("%q\n", regexp.MustCompile(`a*`).Split("abaabaccadaaae", 5))
	fmt.Printf("%q %q\n", regexp.MustCompile(`x*`).Split("", -1), regexp.MustCompile(``).Split("abc", -1))
	fmt.Println(regexp.QuoteMeta(`1.5+[x]?`), regexp.MustCompile(`^\d+$`).Match([]byte("123")))
	fmt.Println(regexp.MustCompile(`(a|ab)(c|bcd)(d*)`).FindStringSubmatch("abcd"))
	fmt.Println(regexp.MustCompile(`(?i)héllo\b`).FindAllStringIndex("HÉLLO héllo héllox", -1))
	fmt.Println(regexp.MustCompile(`(?m)^(\w+):`).FindAllStringSubmatch("k1: v\nk2: w", -1))
	posix := regexp.MustCompilePOSIX(`a+|a+b`)
	fmt.Println(posix.FindString("aab"), regexp.MustCompile(`a+|a+b`).FindString("aab"))
	ok, err := regexp.MatchString(`^[a-z]+\[[0-9]+\]$`, "adam[23]")
	fmt.Println(ok, err)
	for _, bad := range []string{`a(b`, `a)`, `[z-a]`, `x**`, `\8`, `a{2,1}`, `(?<n>x)`, `*`, `[a`, `\`} {
		_, err := regexp.Compile(bad)
		fmt.Println(err)
	}
	defer func() { fmt.Println(recover()) }()
	regexp.MustCompile(`(`)
}
)go",
     "true 2 [ key val] 2 (?P<key>\\w+)=(?P<val>\\d*)\n"
     "a=1 [0 3] [a=1 a 1]\n"
     "[a=1 bb=22 c=] [a=1 bb=22]\n"
     "[[a=1 a 1] [bb=22 bb 22] [c= c ]] [[0 3 0 1 2 3]]\n"
     "1:a$, 22:bb$, :c$, =3 $1, $1, $1, =3\n"
     "A=1, BB=22, C=, =3 <1>, <22>, <>, =3\n"
     "[\"\" \"aaa\" \"\"]\n"
     "\"-b-b-\"\n"
     "[\"x\" \"y\" \"z\" \"\" \"w\"]\n"
     "[\"\" \"b\" \"b\" \"c\" \"cadaaae\"]\n"
     "[\"\"] [\"a\" \"b\" \"c\"]\n"
     "1\\.5\\+\\[x\\]\\? true\n"
     "[abcd a bcd ]\n"
     "[[0 6] [7 13]]\n"
     "[[k1: k1] [k2: k2]]\n"
     "aab aa\n"
     "true <nil>\n"
     "error parsing regexp: missing closing ): `a(b`\n"
     "error parsing regexp: unexpected ): `a)`\n"
     "error parsing regexp: invalid character class range: `z-a`\n"
     "error parsing regexp: invalid nested repetition operator: `**`\n"
     "error parsing regexp: invalid escape sequence: `\\8`\n"
     "error parsing regexp: invalid repeat count: `{2,1}`\n"
     "error parsing regexp: invalid or unsupported Perl syntax: `(?<`\n"
     "error parsing regexp: missing argument to repetition operator: `*`\n"
     "error parsing regexp: missing closing ]: `[a`\n"
     "error parsing regexp: trailing backslash at end of expression: ``\n"
     "regexp: Compile(`(`): error parsing regexp: missing closing ): `(`\n"},
    {"Exec",
     R"go(package main

import (
	"bytes"
	"context"
	"errors"
	"fmt"
	"io"
	"os"
	"os/exec"
	"strings"
	"time"
)

func main() {
	out, err := exec.Command("echo", "a b", "$HOME", ";", "c").Output()
	fmt.Printf("%q %v\n", out, err)

	cmd := exec.Command("sh", "-c", "echo out; echo err >&2; exit 3")
	out, err = cmd.Output()
	var ee *exec.ExitError
	fmt.Printf("%q %v %v\n", out, err, errors.As(err, &ee))
	fmt.Printf("%d %q %v %v\n", ee.ExitCode(), ee.Stderr, ee.Success(), cmd.ProcessState.Exited())

	both, err := exec.Command("sh", "-c", "echo 1; echo 2 >&2").CombinedOutput()
	fmt.Println(len(both), strings.Contains(string(both), "1\n"), strings.Contains(string(both), "2\n"), err)

	cmd = exec.Command("tr", "a-z", "A-Z")
	cmd.Stdin = strings.NewReader(strings.Repeat("abc", 50000))
	var buf bytes.Buffer
	cmd.Stdout = &buf
	fmt.Println(cmd.Run(), buf.Len(), buf.String()[:6])

	dir, _ := os.MkdirTemp("", "exectest")
	defer os.RemoveAll(dir)
	cmd = exec.Command("sh", "-c", `echo "$FOO|$PWD"; pwd`)
	cmd.Env = []string{"FOO=x", "FOO=y", "PWD=" + dir}
	cmd.Dir = dir
	out, err = cmd.Output()
	fmt.Println(strings.ReplaceAll(string(out), dir, "DIR"), err)

	cmd = exec.Command("cat")
	w, _ := cmd.StdinPipe()
	r, _ := cmd.StdoutPipe()
	fmt.Println(cmd.Start())
	io.WriteString(w, "through pipes")
	w.Close()
	got, _ := io.ReadAll(r)
	fmt.Println(string(got), cmd.Wait(), cmd.Wait())

	_, err = exec.LookPath("no-such-program-here")
	fmt.Println(err, errors.Is(err, exec.ErrNotFound))
	err = exec.Command("no-such-program-here", "x").Run()
	fmt.Println(err)
	err = exec.Command("/no/such/path").Run()
	fmt.Println(err)
	p, err := exec.LookPath("sh")
	fmt.Println(strings.HasSuffix(p, "/sh"), err)

	// Cancelled once running: a deadline set before Start could pass while a loaded machine
	// still prepares the command, and Start would then refuse to run it at all.
	ctx, cancel := context.WithCancel(context.Background())
	sleeper := exec.CommandContext(ctx, "sleep", "10")
	start := time.Now()
	if err := sleeper.Start(); err != nil {
		fmt.Println(err)
	}
	time.AfterFunc(20*time.Millisecond, cancel)
	err = sleeper.Wait()
	fmt.Println(err, time.Since(start) < 5*time.Second)
	fmt.Println(exec.Command("echo", "x", "y"))
}
)go",
     "\"a b $HOME ; c\\n\" <nil>\n"
     "\"out\\n\" exit status 3 true\n"
     "3 \"err\\n\" false true\n"
     "4 true true <nil>\n"
     "<nil> 150000 ABCABC\n"
     "y|DIR\n"
     "DIR\n"
     " <nil>\n"
     "<nil>\n"
     "through pipes <nil> exec: Wait was already called\n"
     "exec: \"no-such-program-here\": executable file not found in $PATH true\n"
     "exec: \"no-such-program-here\": executable file not found in $PATH\n"
     "fork/exec /no/such/path: no such file or directory\n"
     "true <nil>\n"
     "signal: killed true\n"
     "/usr/bin/echo x y\n"},
};

// Empty fixture. TestWithParam<GoCase> supplies GetParam(), and every element of kCases becomes
// its own test instance, so one failing row neither stops nor hides the others. In Tabwriter, the
// right-aligned first column is as wide as "aaa" plus 1 of padding, which is 4, so "a" prints as "
// a|". The blank line in the second writer closes the block, so "solo" gets its own column of 4
// plus 2 dots.
class StdlibPackagesTest : public testing::TestWithParam<GoCase> {};

// CheckGoCase receives the whole table together with the current row. The row alone carries the
// program and the expected output being compared.
TEST_P(StdlibPackagesTest, PrintsWhatGoPrints) { CheckGoCase(kCases, GetParam()); }

// Each instance is named after its row, so the Context row runs as
// Rows/StdlibPackagesTest.PrintsWhatGoPrints/Context and can be selected with --gtest_filter.
// googletest rejects parameter names that repeat or contain anything other than ASCII letters,
// digits and underscores. A new row therefore needs a unique name in that form.
INSTANTIATE_TEST_SUITE_P(Rows, StdlibPackagesTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace drovo::interp
