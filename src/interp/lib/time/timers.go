package time

import "sync"

// The run time's side of the time package, which the toolchain's source declares without
// bodies: the clocks and Sleep are natives; timers are goroutines here. Each armed timer has a
// goroutine that waits for its moment on a semaphore that stopping the timer wakes, so a
// stopped timer (a cancelled context.WithTimeout) leaves no goroutine sleeping.

func now() (sec int64, nsec int32, mono int64)
func runtimeNano() int64
func Sleep(d Duration)

// timerWait waits up to ns nanoseconds on addr; true when woken by semwake first. The wait
// counts as sleeping, not blocked, for deadlock detection.
func timerWait(addr *int32, ns int64) bool
func semwake(addr *int32)

type armedTimer struct {
	sema    int32
	stopped bool
}

var (
	timersMu sync.Mutex
	armed    = map[*runtimeTimer]*armedTimer{}
)

func startTimer(t *runtimeTimer) {
	timersMu.Lock()
	arm(t)
	timersMu.Unlock()
}

func stopTimer(t *runtimeTimer) bool {
	timersMu.Lock()
	defer timersMu.Unlock()
	return disarm(t)
}

func resetTimer(t *runtimeTimer, when int64) bool {
	timersMu.Lock()
	defer timersMu.Unlock()
	was := disarm(t)
	t.when = when
	arm(t)
	return was
}

func modTimer(t *runtimeTimer, when, period int64, f func(any, uintptr), arg any, seq uintptr) {
	timersMu.Lock()
	defer timersMu.Unlock()
	disarm(t)
	t.when, t.period, t.f, t.arg, t.seq = when, period, f, arg, seq
	arm(t)
}

// arm and disarm run with timersMu held.
func arm(t *runtimeTimer) {
	a := &armedTimer{}
	armed[t] = a
	go runTimer(t, a)
}

func disarm(t *runtimeTimer) bool {
	a := armed[t]
	if a == nil {
		return false
	}
	delete(armed, t)
	a.stopped = true
	semwake(&a.sema)
	return true
}

// runTimer calls t.f when t is due (every period for a ticker) until the timer is stopped,
// reset or, without a period, has fired.
func runTimer(t *runtimeTimer, a *armedTimer) {
	for {
		timersMu.Lock()
		if a.stopped {
			timersMu.Unlock()
			return
		}
		wait := t.when - runtimeNano()
		timersMu.Unlock()
		if wait > 0 {
			timerWait(&a.sema, wait)
			continue // woken or due: look again
		}
		timersMu.Lock()
		if a.stopped {
			timersMu.Unlock()
			return
		}
		f, arg, seq := t.f, t.arg, t.seq
		if t.period > 0 {
			// A ticker that fell behind skips the ticks it missed, as Go's does.
			late := runtimeNano() - t.when
			t.when += t.period * (1 + late/t.period)
		} else {
			delete(armed, t)
			a.stopped = true
		}
		timersMu.Unlock()
		f(arg, seq)
	}
}
