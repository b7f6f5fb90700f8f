package log

import (
	"fmt"
	"os"
)

const (
	Ldate = 1 << iota
	Ltime
	Lmicroseconds
	Llongfile
	Lshortfile
	LUTC
	Lmsgprefix
	LstdFlags = Ldate | Ltime
)

var prefix string

func SetFlags(flag int)  {}
func SetPrefix(p string) { prefix = p }
func Flags() int         { return 0 }
func output(s string) {
	if len(s) == 0 || s[len(s)-1] != '\n' {
		s += "\n"
	}
	os.Stderr.WriteString(prefix + s)
}
func Print(v ...any)                 { output(fmt.Sprint(v...)) }
func Printf(format string, v ...any) { output(fmt.Sprintf(format, v...)) }
func Println(v ...any)               { output(fmt.Sprintln(v...)) }
func Fatal(v ...any)                 { output(fmt.Sprint(v...)); os.Exit(1) }
func Fatalf(format string, v ...any) { output(fmt.Sprintf(format, v...)); os.Exit(1) }
func Fatalln(v ...any)               { output(fmt.Sprintln(v...)); os.Exit(1) }
func Panic(v ...any)                 { s := fmt.Sprint(v...); output(s); panic(s) }
func Panicf(format string, v ...any) { s := fmt.Sprintf(format, v...); output(s); panic(s) }
