// N goroutines each sleep K times for a millisecond, then report. Usage: sleepers N K
package main

import (
	"fmt"
	"os"
	"strconv"
	"time"
)

func main() {
	n, _ := strconv.Atoi(os.Args[1])
	k, _ := strconv.Atoi(os.Args[2])
	done := make(chan int)
	for g := 0; g < n; g++ {
		go func(g int) {
			for i := 0; i < k; i++ {
				time.Sleep(time.Millisecond)
			}
			done <- g
		}(g)
	}
	total := 0
	for g := 0; g < n; g++ {
		total += <-done
	}
	fmt.Println(total)
}
