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

type MemStats struct {
	Alloc, TotalAlloc, Sys, Lookups, Mallocs, Frees                    uint64
	HeapAlloc, HeapSys, HeapIdle, HeapInuse, HeapReleased, HeapObjects uint64
	PauseTotalNs                                                       uint64
	NumGC                                                              uint32
}

func GC()
func Gosched()
func NumGoroutine() int
func GOMAXPROCS(n int) int { return 1 }
func NumCPU() int          { return 1 }
func Goexit()
func Version() string                     { return "go1.19" }
func ReadMemStats(m *MemStats)            {}
func KeepAlive(x any)                     {}
func SetFinalizer(obj any, finalizer any) {}
func Breakpoint()                         {}
func LockOSThread()                       {}
func UnlockOSThread()                     {}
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

// GOROOT is empty: programs run without a Go installation (the library source is built in).
func GOROOT() string { return "" }
