package main

import (
	"fmt"
	"strings"
)

func main() {
	var b strings.Builder
	for i := 0; i < 100000; i++ {
		b.WriteString("x")
		if i%1000 == 0 {
			b.WriteString(fmt.Sprint(i))
		}
	}
	s := ""
	for i := 0; i < 5000; i++ {
		s += "ab"
	}
	fmt.Println(b.Len(), len(s), strings.Count(s, "ba"))
}
