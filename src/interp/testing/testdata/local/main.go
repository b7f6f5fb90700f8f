// A program outside any module or GOPATH tree imports packages by relative paths.
package main

import (
	"fmt"

	"./greet"
)

func main() { fmt.Println(greet.Hello()) }
