// Package cli is the command-line library as plugins see it: the context of the running command,
// with its name, its flag values and its positional arguments.
package cli

import (
	"context"
	"unsafe"
)

// Command describes the running command.
type Command struct {
	Name     string
	FullName string
}

// Args are the positional arguments left after the flags.
type Args []string

// Get returns the n-th argument, or "".
func (a Args) Get(n int) string {
	if n >= 0 && n < len(a) {
		return a[n]
	}
	return ""
}

// First returns the first argument, or "".
func (a Args) First() string { return a.Get(0) }

// Tail returns the arguments after the first.
func (a Args) Tail() []string {
	if len(a) < 2 {
		return []string{}
	}
	return a[1:]
}

// Len returns the number of arguments.
func (a Args) Len() int { return len(a) }

// Present tells whether there is any argument.
func (a Args) Present() bool { return len(a) > 0 }

// Slice returns the arguments.
func (a Args) Slice() []string { return a }

// Context is the context of the running command. Flag values are looked up on the command first,
// then on its parents; a flag that was not given has its environment value or its default.
type Context struct {
	Command *Command
	// The cancellation context of the run: cancelled when the user interrupts the command.
	Context context.Context

	h unsafe.Pointer // the tool's command context, valid while the callback runs
}

func (c *Context) String(name string) string        { return flagString(c.h, name) }
func (c *Context) Bool(name string) bool            { return flagBool(c.h, name) }
func (c *Context) Int(name string) int              { return flagInt(c.h, name) }
func (c *Context) StringSlice(name string) []string { return flagStrings(c.h, name) }
func (c *Context) IsSet(name string) bool           { return flagIsSet(c.h, name) }
func (c *Context) FlagNames() []string              { return flagNames(c.h) }
func (c *Context) Args() Args                       { return Args(args(c.h)) }
func (c *Context) NArg() int                        { return len(args(c.h)) }

func flagString(h unsafe.Pointer, name string) string
func flagBool(h unsafe.Pointer, name string) bool
func flagInt(h unsafe.Pointer, name string) int
func flagStrings(h unsafe.Pointer, name string) []string
func flagIsSet(h unsafe.Pointer, name string) bool
func flagNames(h unsafe.Pointer) []string
func args(h unsafe.Pointer) []string

// wrap makes the plugin's view of the tool's command context `h`, whose cancellation `ctx`
// follows.
func wrap(h unsafe.Pointer, name, fullName string, ctx context.Context) *Context {
	return &Context{Command: &Command{Name: name, FullName: fullName}, Context: ctx, h: h}
}
