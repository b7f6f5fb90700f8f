// Package reflectlite is the part of reflect that library packages below reflect use (context,
// for one). The interpreter has one reflection implementation, so this forwards to it.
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

func TypeOf(i any) Type { return reflect.TypeOf(i) }

func ValueOf(i any) Value { return reflect.ValueOf(i) }
