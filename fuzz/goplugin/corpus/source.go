package a

import (
	"fmt"
	x "example.org/x" // c
)

import `example.org/y`
