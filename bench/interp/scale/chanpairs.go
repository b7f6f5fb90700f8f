// N goroutines in pairs; each pair passes a counter back and forth R times over two unbuffered
// channels. Usage: chanpairs N R
package main

import (
	"fmt"
	"os"
	"strconv"
)

func main() {
	n, _ := strconv.Atoi(os.Args[1])
	rounds, _ := strconv.Atoi(os.Args[2])
	done := make(chan int)
	for p := 0; p < n/2; p++ {
		ping := make(chan int)
		pong := make(chan int)
		go func() {
			for v := range ping {
				pong <- v + 1
			}
			close(pong)
		}()
		go func() {
			sum := 0
			for i := 0; i < rounds; i++ {
				ping <- i
				sum += <-pong
			}
			close(ping)
			<-pong
			done <- sum
		}()
	}
	total := 0
	for p := 0; p < n/2; p++ {
		total += <-done
	}
	fmt.Println(total)
}
