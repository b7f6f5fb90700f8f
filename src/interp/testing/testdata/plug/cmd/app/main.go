package main

import (
	"fmt"

	"example.org/dep"
	"example.org/plug"
)

func main() {
	fmt.Println(plug.Registered, dep.Name())
}
