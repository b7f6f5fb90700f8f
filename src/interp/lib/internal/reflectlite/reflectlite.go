// Package reflectlite is the part of reflect that library packages below reflect use (context,
// sort, errors). The interpreter has one reflection implementation, so this forwards to it.
package reflectlite

import "reflect"

type Type = reflect.Type

type Kind = reflect.Kind

const (
	Ptr       = reflect.Ptr
	Interface = reflect.Interface
	Slice     = reflect.Slice
	String    = reflect.String
	Struct    = reflect.Struct
)

type Value = reflect.Value

type ValueError = reflect.ValueError

func TypeOf(i any) Type { return reflect.TypeOf(i) }

func ValueOf(i any) Value { return reflect.ValueOf(i) }

// Swapper returns a function that swaps two elements of the slice held by slice.
func Swapper(slice any) func(i, j int) {
	if k := reflect.ValueOf(slice).Kind(); k != reflect.Slice {
		panic(&ValueError{Method: "Swapper", Kind: k})
	}
	return func(i, j int) { swap(slice, i, j) }
}

func swap(slice any, i, j int)
