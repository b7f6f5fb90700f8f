package main

import "fmt"

// Package-level variables read and written in a hot loop: the cost of reaching a global.
var (
	total int
	hist  [64]int
	step  = 3
)

func bump(i int) {
	total += i & step
	hist[i&63]++
}

func main() {
	for i := 0; i < 5000000; i++ {
		bump(i)
	}
	fmt.Println(total, hist[5])
}
