// Goroutines on fibers, end to end through gointerp: parking and waking across workers, system
// calls that hold a worker, timers, panics and stack limits on a fiber's stack.
#include <gtest/gtest.h>

#include <string>

#include "testing/run_program_test_util.h"

namespace drovo::interp {
namespace {

// The first case passes only if another worker runs the chain. The reader sits in read() until
// main writes to the pipe, and main writes only after the last link answers. Each of the 1000
// links adds one to the 0 sent in, so 1000 is printed. The second case sums 0 through 49, which is
// 49·50/2 = 1225.
TEST(FiberTest, GoroutinesParkAndWakeAcrossWorkers) {
  const RunCase cases[] = {
      {"a goroutine in a system call holds its worker; the others run on another one",
       R"(
import "os"
func main() {
	r, w, err := os.Pipe()
	if err != nil {
		panic(err)
	}
	got := make(chan string)
	go func() {
		buf := make([]byte, 16)
		n, _ := r.Read(buf) // blocks in the kernel until main writes
		got <- string(buf[:n])
	}()
	// Goroutines in a chain, woken one by one while the reader waits in its system call.
	const n = 1000
	first := make(chan int)
	in := first
	for i := 0; i < n; i++ {
		out := make(chan int)
		go func(in, out chan int) { out <- <-in + 1 }(in, out)
		in = out
	}
	first <- 0
	println(<-in)
	w.Write([]byte("after"))
	println(<-got)
})",
       "1000\nafter\n"},
      {"goroutines woken while the waker is a worker back from a system call",
       R"(
import ("os"; "sync")
func main() {
	var wg sync.WaitGroup
	var mu sync.Mutex
	total := 0
	for i := 0; i < 50; i++ {
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			// A system call on every goroutine: each one's worker leaves the lock for a while.
			if _, err := os.Stat("/"); err != nil {
				panic(err)
			}
			mu.Lock()
			total += i
			mu.Unlock()
		}(i)
	}
	wg.Wait()
	println(total)
})",
       "1225\n"},
  };
  ExpectRuns(cases);
}

// A thousand sleepers wait on timers, not on threads of their own; a sleep ends early when the
// instance ends (the host tests cancel sleeping instances).
TEST(FiberTest, SleepersAreWokenByTimers) {
  // The senders deliver 0 through 999, which sum to 999·1000/2 = 499500. The thread count is read
  // at 20 ms, while every sleeper still has 180 ms to go, and len(n) == 1 holds only for a
  // one-digit count. In the second case the 5 ms timeout beats the 30 ms sender, whose value is
  // still received afterwards, and Stop on an unexpired timer reports true. The third case expects
  // no "woke", because main returns while the MaxInt64 sleep is still pending.
  const RunCase cases[] = {
      {"a thousand sleepers, a handful of threads",
       R"(
import ("os"; "strings"; "time")
func threads() string {
	b, _ := os.ReadFile("/proc/self/status")
	for _, l := range strings.Split(string(b), "\n") {
		if strings.HasPrefix(l, "Threads:") {
			return strings.TrimSpace(l[len("Threads:"):])
		}
	}
	return "?"
}
func main() {
	done := make(chan int)
	for g := 0; g < 1000; g++ {
		go func(g int) {
			time.Sleep(200 * time.Millisecond)
			done <- g
		}(g)
	}
	time.Sleep(20 * time.Millisecond)
	n := threads()
	sum := 0
	for g := 0; g < 1000; g++ {
		sum += <-done
	}
	println(sum, len(n) == 1) // fewer than ten threads
})",
       "499500 true\n"},
      {"timeouts in select and sync.Cond-like waits keep their order",
       R"(
import "time"
func main() {
	c := make(chan int)
	go func() {
		time.Sleep(30 * time.Millisecond)
		c <- 1
	}()
	select {
	case <-c:
		println("early")
	case <-time.After(5 * time.Millisecond):
		println("timeout")
	}
	println(<-c)
	t := time.NewTimer(time.Hour)
	println(t.Stop())
})",
       "timeout\n1\ntrue\n"},
      {"a sleep for ever does not end at once",
       R"(
import ("math"; "time")
func main() {
	go func() {
		time.Sleep(math.MaxInt64)
		println("woke")
	}()
	time.Sleep(20 * time.Millisecond)
	println("done")
})",
       "done\n"},
  };
  ExpectRuns(cases);
}

TEST(FiberTest, PanicsAndStackLimitsOnAFiber) {
  // Both panics stay in flight while their deferred calls park on a channel. b is released first,
  // and rune('0'+v) turns the received 2 and 1 into the last digit of each result.
  const RunCase cases[] = {
      {"panics recovered by deferred calls that parked, interleaved",
       R"(
func work(name string, in chan int) (r string) {
	defer func() {
		v := <-in // parks while its panic is in flight
		if e := recover(); e != nil {
			r = name + ":" + e.(string) + ":" + string(rune('0'+v))
		}
	}()
	panic("boom-" + name)
}
func main() {
	a, b := make(chan int), make(chan int)
	ra, rb := make(chan string), make(chan string)
	go func() { ra <- work("a", a) }()
	go func() { rb <- work("b", b) }()
	b <- 2 // b's deferred call resumes first
	println(<-rb)
	a <- 1
	println(<-ra)
})",
       "b:boom-b:2\na:boom-a:1\n"},
  };
  ExpectRuns(cases);

  // An unrecovered panic ends the run with status 2. The output can contain "told late" only if
  // the panic report waited while Error parked, until the other goroutine sent. select{} keeps
  // main from ending the run first.
  int status = -1;
  std::string out = RunProgram(R"(package main
type E struct{ c chan string }
// The report of an unrecovered panic calls Error, which parks on its channel.
func (e E) Error() string { return <-e.c }
func main() {
	c := make(chan string)
	go func() { c <- "told late" }()
	go func() { panic(E{c}) }()
	select {}
}
)",
                               &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("panic: told late"), std::string::npos) << out;

  // down never returns, so the goroutine's fiber stack runs out. The run must end with status 2, a
  // stack overflow message, and a trace naming the goroutine started by go rather than main.
  out = RunProgram(R"(package main
func down(n int) int { return down(n+1) + 1 }
func main() {
	done := make(chan int)
	go func() { done <- down(0) }()
	<-done
}
)",
                   &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("fatal error: stack overflow"), std::string::npos) << out;
  EXPECT_NE(out.find("goroutine 2 [running]:"), std::string::npos) << out;
}

}  // namespace
}  // namespace drovo::interp
