// Command extract writes the standard library's Example functions that have an output comment
// as standalone programs: for each one a directory NAME with main.go, want (the expected
// output) and, for "Unordered output", a file named unordered. NAME is the package path with
// '/' replaced by '.', then the example's name. Examples that cannot stand alone (they use the
// test package's own declarations) are listed in the file named not-standalone.
//
//	go run extract.go SRCDIR OUTDIR
package main

import (
	"bytes"
	"fmt"
	"go/doc"
	"go/format"
	"go/parser"
	"go/token"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"strings"
)

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: extract SRCDIR OUTDIR")
		os.Exit(2)
	}
	src, out := os.Args[1], os.Args[2]
	var notStandalone []string
	err := filepath.WalkDir(src, func(path string, d fs.DirEntry, err error) error {
		if err != nil {
			return err
		}
		if d.IsDir() {
			name := d.Name()
			if path != src && (name == "testdata" || name == "cmd" || name == "vendor" || strings.HasPrefix(name, ".") || strings.HasPrefix(name, "_")) {
				return filepath.SkipDir
			}
			return nil
		}
		if !strings.HasSuffix(path, "_test.go") {
			return nil
		}
		fset := token.NewFileSet()
		f, err := parser.ParseFile(fset, path, nil, parser.ParseComments)
		if err != nil {
			return nil
		}
		rel, _ := filepath.Rel(src, filepath.Dir(path))
		for _, ex := range doc.Examples(f) {
			if ex.Output == "" && !ex.EmptyOutput {
				continue
			}
			name := strings.ReplaceAll(rel, "/", ".") + "." + exampleName(ex)
			if ex.Play == nil {
				notStandalone = append(notStandalone, name)
				continue
			}
			var buf bytes.Buffer
			if err := format.Node(&buf, fset, ex.Play); err != nil {
				notStandalone = append(notStandalone, name)
				continue
			}
			dir := filepath.Join(out, name)
			if err := os.MkdirAll(dir, 0o755); err != nil {
				return err
			}
			os.WriteFile(filepath.Join(dir, "main.go"), buf.Bytes(), 0o644)
			os.WriteFile(filepath.Join(dir, "want"), []byte(ex.Output), 0o644)
			if ex.Unordered {
				os.WriteFile(filepath.Join(dir, "unordered"), nil, 0o644)
			}
		}
		return nil
	})
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	sort.Strings(notStandalone)
	os.WriteFile(filepath.Join(out, "not-standalone"), []byte(strings.Join(notStandalone, "\n")+"\n"), 0o644)
}

// exampleName is Example, Example_suffix, ExampleT_M and so on, as the function is named.
func exampleName(ex *doc.Example) string {
	if ex.Name == "" {
		return "Example"
	}
	return "Example" + ex.Name
}
