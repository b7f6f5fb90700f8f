package main

import "fmt"

func main() {
	m := make(map[int]int)
	for i := 0; i < 200000; i++ {
		m[i%50000] += i
	}
	words := map[string]int{}
	keys := []string{"alpha", "beta", "gamma", "delta", "epsilon"}
	for i := 0; i < 200000; i++ {
		words[keys[i%len(keys)]]++
	}
	sum := 0
	for _, v := range m {
		sum += v
	}
	fmt.Println(len(m), sum, words["gamma"])
}
