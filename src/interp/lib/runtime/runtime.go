package runtime

type Error interface {
	error
	RuntimeError()
}

type errorString string

func (e errorString) RuntimeError() {}
func (e errorString) Error() string { return "runtime error: " + string(e) }

type plainError string

func (e plainError) RuntimeError() {}
func (e plainError) Error() string { return string(e) }

const GOOS = "linux"
const GOARCH = "amd64"
const Compiler = "gc"

// MemStats reports the C heap the interpreter allocates from: values are reference counted
// and freed at once, so Alloc falls as soon as garbage is dropped. NumGC counts runtime.GC calls.
type MemStats struct {
	Alloc, TotalAlloc, Sys, Lookups, Mallocs, Frees                    uint64
	HeapAlloc, HeapSys, HeapIdle, HeapInuse, HeapReleased, HeapObjects uint64
	StackInuse, StackSys, MSpanInuse, MSpanSys, MCacheInuse, MCacheSys uint64
	BuckHashSys, GCSys, OtherSys, NextGC, LastGC                       uint64
	PauseTotalNs                                                       uint64
	PauseNs                                                            [256]uint64
	PauseEnd                                                           [256]uint64
	NumGC, NumForcedGC                                                 uint32
	GCCPUFraction                                                      float64
	EnableGC, DebugGC                                                  bool
	BySize                                                             [61]struct {
		Size           uint32
		Mallocs, Frees uint64
	}
}

// MemProfileRate is kept for programs that set it; no allocation profile is recorded.
var MemProfileRate int = 512 * 1024

func memStats() (alloc, sys, numGC, mallocs, frees uint64)

func ReadMemStats(m *MemStats) {
	alloc, sys, numGC, mallocs, frees := memStats()
	// Mallocs and Frees count the heap objects of Go values (arrays, structs, boxes, strings,
	// maps, closures): what testing.AllocsPerRun measures. HeapObjects stays 0: objects in
	// reference cycles are never freed, so their difference would count garbage Go frees.
	m.Mallocs, m.Frees = mallocs, frees
	m.Alloc, m.HeapAlloc, m.HeapInuse = alloc, alloc, alloc
	m.Sys, m.HeapSys = sys, sys
	m.HeapIdle = sys - alloc
	m.NumGC, m.NumForcedGC = uint32(numGC), uint32(numGC)
	m.EnableGC = true
}

func GC()
func Gosched()
func NumGoroutine() int
func GOMAXPROCS(n int) int { return 1 }
func NumCPU() int          { return 1 }
func Goexit()
func Version() string { return "go1.19" }
func KeepAlive(x any) {}
func SetFinalizer(obj any, finalizer any)
func Breakpoint()     {}
func LockOSThread()   {}
func UnlockOSThread() {}
func Caller(skip int) (pc uintptr, file string, line int, ok bool)
func Callers(skip int, pc []uintptr) int
func Stack(buf []byte, all bool) int { return copy(buf, stackText()) }
func stackText() string
func pcName(pc uintptr) string
func pcFileLine(pc uintptr) (file string, line int, ok bool)

// Func describes an interpreted function; pcs are handles made by Callers and Caller.
type Func struct{ pc uintptr }

func FuncForPC(pc uintptr) *Func {
	if _, _, ok := pcFileLine(pc); !ok {
		return nil
	}
	return &Func{pc}
}
func (f *Func) Name() string {
	if f == nil {
		return ""
	}
	return pcName(f.pc)
}
func (f *Func) Entry() uintptr { return f.pc }
func (f *Func) FileLine(pc uintptr) (file string, line int) {
	file, line, _ = pcFileLine(pc)
	return
}

type Frame struct {
	PC       uintptr
	Func     *Func
	Function string
	File     string
	Line     int
	Entry    uintptr
}

type Frames struct{ pcs []uintptr }

func CallersFrames(callers []uintptr) *Frames { return &Frames{callers} }
func (ci *Frames) Next() (frame Frame, more bool) {
	for len(ci.pcs) > 0 {
		pc := ci.pcs[0]
		ci.pcs = ci.pcs[1:]
		file, line, ok := pcFileLine(pc)
		if !ok {
			continue
		}
		return Frame{PC: pc, Func: &Func{pc}, Function: pcName(pc), File: file, Line: line, Entry: pc}, len(ci.pcs) > 0
	}
	return Frame{}, false
}
func semwait(addr *int32)
func semwake(addr *int32)

// GOROOT is $GOROOT, as in Go; without it, empty: programs run without a Go installation
// (the library source is built in).
func GOROOT() string { return getenv("GOROOT") }
func getenv(key string) string
