// Symbol files checked by the real toolchain: generated for the packages of a fixture module,
// placed in a package main beside a Symbols declaration, vetted, built and run.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/path.h"
#include "go_toolchain.h"
#include "goplugin/symbols.h"

namespace drovo::goplugin {
namespace {

using drovo::testing::GoOptions;
using drovo::testing::ProgramResult;
using drovo::testing::RunProgram;
using drovo::testing::WriteTree;

// Two packages named yaml (one of them unlike its directory), a module of its own reached
// through a local replacement, constants beyond 64 bits and interfaces embedding interfaces.
const std::map<std::string, std::string> kFixture = {
    {"go.mod",
     "module example.org/fix\n\ngo 1.19\n\nrequire example.net/dep v0.0.0\n\n"
     "replace example.net/dep => ./dep\n"},
    {"other/yaml/node.go", "package yaml\n\ntype Node struct{ Value string }\n"},
    {"yaml.v3/yaml.go", R"(// Package yaml is named unlike its directory.
package yaml

import (
	"fmt"
	"io"

	oyaml "example.org/fix/other/yaml"
)

const (
	Big   = 1 << 100
	Small = 42
	Typed int = 7
	Name  = "say \"hi\"\n"
	Pi    = 3.14159265358979323846264338327950288419716939937510582097494459
	Flag  = true
	Rune  = 'x'
)

var Counter int

func Count() int { return Counter }

func Hello(name string) string { return fmt.Sprintf("hello %s", name) }

func private() {}

type Logger interface {
	Log(format string, args ...interface{})
}

type Codec interface {
	io.Reader
	Logger
	String() string
	Decode(*oyaml.Node, int) error
	Reset()
	unexported()
}

type T struct{ A int }

// Generic declarations and constraints have no values: they are left out.
type Number interface{ ~int | ~float64 }

type Box[V any] struct{ Value V }

func Map[V Number](v V) V { return v * 2 }
)"},
    // Standard packages the interpreter does not carry are read from the toolchain's source.
    {"hexer/hexer.go",
     "package hexer\n\nimport (\n\t\"container/list\"\n\t\"encoding/hex\"\n)\n\n"
     "func Enc(b []byte) string { return hex.EncodeToString(b) }\n\n"
     "type Lister interface{ Front() *list.Element }\n"},
    {"empty/empty.go", "package empty\n\nfunc hidden() {}\n\nvar quiet = 1\n"},
    {"broken/broken.go", "package broken\n\nvar X int = \"text\"\n"},
    {"dep/go.mod", "module example.net/dep\n\ngo 1.19\n"},
    {"dep/dep.go",
     "package depkit\n\nfunc Add(a, b int) int { return a + b }\n\n"
     "type Greeter interface{ Greet(who string) string }\n"},
    {"cmd/symtest/main.go", R"(package main

import (
	"fmt"
	"go/constant"
	"reflect"
	"sort"
)

var Symbols = map[string]map[string]reflect.Value{}

func main() {
	var keys []string
	for k := range Symbols {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	for _, k := range keys {
		var names []string
		for n := range Symbols[k] {
			names = append(names, n)
		}
		sort.Strings(names)
		fmt.Println(k, names)
	}
	y := Symbols["example.org/fix/yaml.v3/yaml"]
	fmt.Println(y["Hello"].Call([]reflect.Value{reflect.ValueOf("plugin")})[0])
	fmt.Println(y["Big"].Interface().(constant.Value).ExactString())
	fmt.Println(y["Name"].Interface().(constant.Value).ExactString())
	y["Counter"].SetInt(5)
	fmt.Println(y["Count"].Call(nil)[0])
	logger := reflect.New(y["_Logger"].Type().Elem()).Elem()
	logger.FieldByName("WLog").Set(reflect.ValueOf(func(format string, args ...interface{}) {
		fmt.Printf("log: "+format+"\n", args...)
	}))
	logger.Interface().(interface{ Log(string, ...interface{}) }).Log("%s=%d", "a", 1)
	codec := reflect.New(y["_Codec"].Type().Elem()).Elem()
	fmt.Printf("%q\n", codec.Interface().(fmt.Stringer).String())
	d := Symbols["example.net/dep/depkit"]
	fmt.Println(d["Add"].Call([]reflect.Value{reflect.ValueOf(2), reflect.ValueOf(3)})[0])
}
)"},
};

class ExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<fs::TempDir> dir = fs::TempDir::Make("goplugin-extract-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = new fs::TempDir(std::move(*dir));
    ASSERT_TRUE(WriteTree(dir_->path(), kFixture));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Root() { return dir_->path(); }

  // Extracts `id` for package main; the generated text, or the error's message.
  static Result<std::string> Generate(const std::string& id, std::string* import_path = nullptr) {
    Extractor extractor{.Dest = "main", .Dir = Root()};
    std::string text;
    Result<std::string> path = extractor.Extract(id, [&](std::string_view t) -> Error {
      text = t;
      return {};
    });
    if (!path) return path.error();
    if (import_path) *import_path = *path;
    return text;
  }

  static fs::TempDir* dir_;
};

fs::TempDir* ExtractTest::dir_ = nullptr;

TEST_F(ExtractTest, GeneratedTablesBuildAndRun) {
  struct Case {
    const char* id;
    const char* import_path;
  } cases[] = {
      {"./yaml.v3", "example.org/fix/yaml.v3"},
      {"example.org/fix/other/yaml", "example.org/fix/other/yaml"},
      {"example.net/dep", "example.net/dep"},
      {"./empty", "example.org/fix/empty"},
      {"./hexer", "example.org/fix/hexer"},
  };
  std::map<std::string, std::string> texts;
  for (const Case& c : cases) {
    std::string import_path;
    Result<std::string> text = Generate(c.id, &import_path);
    ASSERT_TRUE(text) << c.id << ": " << text.error().message();
    EXPECT_EQ(import_path, c.import_path);
    std::string file = import_path;
    for (char& ch : file)
      if (ch == '/') ch = '_';
    ASSERT_FALSE(fs::WriteFile(path::Join(Root(), "cmd/symtest", file + ".go"), *text, 0644));
    texts[c.id] = *text;
  }

  const std::string& yaml = texts["./yaml.v3"];
  EXPECT_TRUE(yaml.starts_with(
      "// Code generated by extracting symbols from example.org/fix/yaml.v3. DO NOT EDIT.\n\n"
      "package main\n"))
      << yaml;
  for (const char* want : {
           "\tayaml \"example.org/fix/other/yaml\"\n",
           "\tyaml \"example.org/fix/yaml.v3\"\n",
           "\tconstant \"go/constant\"\n",
           "\"Big\":     "
           "reflect.ValueOf(constant.MakeFromLiteral(\"1267650600228229401496703205376\", "
           "token.INT, 0)),",
           "\"Typed\":   reflect.ValueOf(yaml.Typed),",
           "\"Flag\":    reflect.ValueOf(yaml.Flag),",
           "\"Rune\":    reflect.ValueOf(constant.MakeFromLiteral(\"120\", token.INT, 0)),",
           "\"Name\":    reflect.ValueOf(constant.MakeFromLiteral(\"\\\"say "
           "\\\\\\\"hi\\\\\\\"\\\\n\\\"\", "
           "token.STRING, 0)),",
           "\"Counter\": reflect.ValueOf(&yaml.Counter).Elem(),",
           "\"_Codec\":  reflect.ValueOf((*_example_org_fix_yaml_v3_Codec)(nil)),",
           "\tWDecode func(a0 *ayaml.Node, a1 int) error\n",
           "func (W _example_org_fix_yaml_v3_Codec) Log(format string, args ...interface{}) {\n"
           "\tW.WLog(format, args...)\n}\n",
           "func (W _example_org_fix_yaml_v3_Codec) Read(p []uint8) (n int, err error) {\n"
           "\treturn W.WRead(p)\n}\n",
           "func (W _example_org_fix_yaml_v3_Codec) String() string {\n"
           "\tif W.WString == nil {\n\t\treturn \"\"\n\t}\n\treturn W.WString()\n}\n",
           "func (W _example_org_fix_yaml_v3_Codec) Reset() {\n\tW.WReset()\n}\n",
       }) {
    EXPECT_NE(yaml.find(want), std::string::npos) << want << "\n---\n" << yaml;
  }
  for (const char* absent :
       {"private", "unexported", "\"Small\": reflect.ValueOf(yaml.Small)", "Number", "Box", "Map"})
    EXPECT_EQ(yaml.find(absent), std::string::npos) << absent;
  EXPECT_NE(texts["./empty"].find("Symbols[\"example.org/fix/empty/empty\"] = "
                                  "map[string]reflect.Value{}\n"),
            std::string::npos)
      << texts["./empty"];
  EXPECT_NE(texts["./hexer"].find("\tlist \"container/list\"\n"), std::string::npos)
      << texts["./hexer"];
  // Nothing refers to the package, so it is imported for its side effects only.
  EXPECT_NE(texts["./empty"].find("\t_ \"example.org/fix/empty\"\n"), std::string::npos)
      << texts["./empty"];

  ProgramResult vet = RunProgram("go", {"vet", "./cmd/symtest"}, GoOptions(Root()));
  ASSERT_TRUE(vet.success()) << vet.output();
  ProgramResult build =
      RunProgram("go", {"build", "-o", "symtest", "./cmd/symtest"}, GoOptions(Root()));
  ASSERT_TRUE(build.success()) << build.output();
  ProgramResult run = RunProgram(path::Join(Root(), "symtest"), {});
  ASSERT_TRUE(run.success()) << run.output();
  EXPECT_EQ(run.out,
            "example.net/dep/depkit [Add Greeter _Greeter]\n"
            "example.org/fix/empty/empty []\n"
            "example.org/fix/hexer/hexer [Enc Lister _Lister]\n"
            "example.org/fix/other/yaml/yaml [Node]\n"
            "example.org/fix/yaml.v3/yaml [Big Codec Count Counter Flag Hello Logger Name Pi Rune "
            "Small T Typed _Codec _Logger]\n"
            "hello plugin\n"
            "1267650600228229401496703205376\n"
            "\"say \\\"hi\\\"\\n\"\n"
            "5\n"
            "log: a=1\n"
            "\"\"\n"
            "5\n");
}

TEST_F(ExtractTest, Errors) {
  Result<std::string> missing = Generate("./missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("while visiting package: "))
      << missing.error().message();
  EXPECT_EQ(Generate("./...").error().message(), "no package found");
  Result<std::string> broken = Generate("./broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("while visiting package: " + Root() +
                                                   "/broken/broken.go:3:"))
      << broken.error().message();

  Extractor outside{.Dest = "main", .Dir = path::Join(Root(), "nowhere")};
  Result<std::string> no_dir = outside.Extract("./x", [](std::string_view) { return Error(); });
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().message().starts_with("while loading package: "))
      << no_dir.error().message();

  Extractor failing{.Dest = "main", .Dir = Root()};
  Result<std::string> write =
      failing.Extract("./empty", [](std::string_view) { return Error::New("disk full"); });
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "while writing package symbols: disk full");
}

}  // namespace
}  // namespace drovo::goplugin
