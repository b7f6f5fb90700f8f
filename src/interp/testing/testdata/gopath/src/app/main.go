package main

import (
	"fmt"

	"greet"
	"lib/x"
)

func main() { fmt.Println(greet.Hello(), x.Name) }
