// Packages runtime, errors, io, sync, sync/atomic and time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "compiler.h"
#include "stdlib.h"

namespace drovo::interp {

// Copies the bytes that StrView exposes for a Go string Value into a std::string; SyncFatal uses
// it to build the message it prints.
std::string GoString(const Value& v) { return std::string(StrView(v)); }

namespace {

// runtime as Go source. Declarations without a body (GC, Gosched, NumGoroutine, Goexit, Caller,
// Callers, stackText, pcName, pcFileLine, semwait, semwake) are bound to natives in
// RegisterRuntimePackages. The rest return fixed answers, such as 1 for NumCPU and GOMAXPROCS or
// an untouched MemStats. A pc here is a handle from Caller or Callers: FuncForPC gives nil when
// pcFileLine cannot resolve it, Name returns an empty string on a nil *Func, and Frames.Next skips
// unresolved handles. Stack copies at most len(buf) bytes of stackText.
const char* kRuntimeSource = R"go(package runtime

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
	Alloc, TotalAlloc, Sys, Lookups, Mallocs, Frees uint64
	HeapAlloc, HeapSys, HeapIdle, HeapInuse, HeapReleased, HeapObjects uint64
	PauseTotalNs uint64
	NumGC        uint32
}

func GC()
func Gosched()
func NumGoroutine() int
func GOMAXPROCS(n int) int { return 1 }
func NumCPU() int { return 1 }
func Goexit()
func Version() string { return "go1.19" }
func ReadMemStats(m *MemStats) {}
func KeepAlive(x any)            {}
func SetFinalizer(obj any, finalizer any) {}
func Breakpoint()                {}
func LockOSThread()              {}
func UnlockOSThread()            {}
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
)go";

// errors as Go source. New returns a pointer, so two errors made from the same text never compare
// equal. Unwrap follows only a single Unwrap() error method. As walks that chain, trying the
// native assignTo at each link before the link's own As method, and panics on a nil target. Is
// matches with == or with the link's Is method; with a nil target it reports only whether err is
// nil.
const char* kErrorsSource = R"go(package errors

type errorString struct{ s string }

func (e *errorString) Error() string { return e.s }

func New(text string) error { return &errorString{text} }

func Unwrap(err error) error {
	u, ok := err.(interface{ Unwrap() error })
	if !ok {
		return nil
	}
	return u.Unwrap()
}

func As(err error, target any) bool {
	if target == nil {
		panic("errors: target cannot be nil")
	}
	for err != nil {
		if assignTo(err, target) {
			return true
		}
		if x, ok := err.(interface{ As(any) bool }); ok && x.As(target) {
			return true
		}
		err = Unwrap(err)
	}
	return false
}

func assignTo(err error, target any) bool

func Is(err, target error) bool {
	if target == nil {
		return err == target
	}
	for {
		if err == target {
			return true
		}
		if x, ok := err.(interface{ Is(error) bool }); ok && x.Is(target) {
			return true
		}
		if err = Unwrap(err); err == nil {
			return false
		}
	}
}
)go";

// io as Go source. ReadAtLeast keeps reading until min bytes arrive or an error comes, and
// reaching min drops the error. EOF after too few bytes becomes ErrUnexpectedEOF: with min 4,
// reading 3 bytes and then EOF gives 3 and ErrUnexpectedEOF, but EOF with nothing read stays EOF.
// ReadAll grows from capacity 512 by appending one byte and reslicing back. copyBuffer tries the
// source's WriteTo, then the destination's ReadFrom, then a 32 KiB buffer cut to a LimitedReader's
// N, at least 1. MultiReader hides each inner EOF while readers remain.
const char* kIoSource = R"go(package io

import "errors"

type Writer interface {
	Write(p []byte) (n int, err error)
}

type Reader interface {
	Read(p []byte) (n int, err error)
}

type StringWriter interface {
	WriteString(s string) (n int, err error)
}

type Closer interface {
	Close() error
}

type Seeker interface {
	Seek(offset int64, whence int) (int64, error)
}

type ReadWriter interface {
	Reader
	Writer
}

type ReadCloser interface {
	Reader
	Closer
}

type WriteCloser interface {
	Writer
	Closer
}

type ReadWriteCloser interface {
	Reader
	Writer
	Closer
}

type ReadSeeker interface {
	Reader
	Seeker
}

type ReadWriteSeeker interface {
	Reader
	Writer
	Seeker
}

type ByteReader interface {
	ReadByte() (byte, error)
}

type ByteWriter interface {
	WriteByte(c byte) error
}

const (
	SeekStart   = 0
	SeekCurrent = 1
	SeekEnd     = 2
)

func ReadAtLeast(r Reader, buf []byte, min int) (n int, err error) {
	if len(buf) < min {
		return 0, ErrShortBuffer
	}
	for n < min && err == nil {
		var nn int
		nn, err = r.Read(buf[n:])
		n += nn
	}
	if n >= min {
		err = nil
	} else if n > 0 && err == EOF {
		err = ErrUnexpectedEOF
	}
	return
}

func ReadFull(r Reader, buf []byte) (n int, err error) {
	return ReadAtLeast(r, buf, len(buf))
}

var ErrShortBuffer = errors.New("short buffer")
var EOF = errors.New("EOF")
var ErrUnexpectedEOF = errors.New("unexpected EOF")

func WriteString(w Writer, s string) (n int, err error) {
	if sw, ok := w.(StringWriter); ok {
		return sw.WriteString(s)
	}
	return w.Write([]byte(s))
}
type ReaderFrom interface {
	ReadFrom(r Reader) (n int64, err error)
}

type WriterTo interface {
	WriteTo(w Writer) (n int64, err error)
}

var ErrShortWrite = errors.New("short write")
var errInvalidWrite = errors.New("invalid write result")
var ErrClosedPipe = errors.New("io: read/write on closed pipe")
var ErrNoProgress = errors.New("multiple Read calls return no data or error")

func ReadAll(r Reader) ([]byte, error) {
	b := make([]byte, 0, 512)
	for {
		if len(b) == cap(b) {
			b = append(b, 0)[:len(b)]
		}
		n, err := r.Read(b[len(b):cap(b)])
		b = b[:len(b)+n]
		if err != nil {
			if err == EOF {
				err = nil
			}
			return b, err
		}
	}
}

func Copy(dst Writer, src Reader) (written int64, err error) { return copyBuffer(dst, src, nil) }

func CopyBuffer(dst Writer, src Reader, buf []byte) (written int64, err error) {
	if buf != nil && len(buf) == 0 {
		panic("empty buffer in CopyBuffer")
	}
	return copyBuffer(dst, src, buf)
}

func CopyN(dst Writer, src Reader, n int64) (written int64, err error) {
	written, err = Copy(dst, LimitReader(src, n))
	if written == n {
		return n, nil
	}
	if written < n && err == nil {
		err = EOF
	}
	return
}

func copyBuffer(dst Writer, src Reader, buf []byte) (written int64, err error) {
	if wt, ok := src.(WriterTo); ok {
		return wt.WriteTo(dst)
	}
	if rt, ok := dst.(ReaderFrom); ok {
		return rt.ReadFrom(src)
	}
	if buf == nil {
		size := 32 * 1024
		if l, ok := src.(*LimitedReader); ok && int64(size) > l.N {
			if l.N < 1 {
				size = 1
			} else {
				size = int(l.N)
			}
		}
		buf = make([]byte, size)
	}
	for {
		nr, er := src.Read(buf)
		if nr > 0 {
			nw, ew := dst.Write(buf[0:nr])
			if nw < 0 || nr < nw {
				nw = 0
				if ew == nil {
					ew = errInvalidWrite
				}
			}
			written += int64(nw)
			if ew != nil {
				err = ew
				break
			}
			if nr != nw {
				err = ErrShortWrite
				break
			}
		}
		if er != nil {
			if er != EOF {
				err = er
			}
			break
		}
	}
	return written, err
}

func LimitReader(r Reader, n int64) Reader { return &LimitedReader{r, n} }

type LimitedReader struct {
	R Reader
	N int64
}

func (l *LimitedReader) Read(p []byte) (n int, err error) {
	if l.N <= 0 {
		return 0, EOF
	}
	if int64(len(p)) > l.N {
		p = p[0:l.N]
	}
	n, err = l.R.Read(p)
	l.N -= int64(n)
	return
}

type nopCloser struct {
	Reader
}

func (nopCloser) Close() error { return nil }

func NopCloser(r Reader) ReadCloser { return nopCloser{r} }

type discard struct{}

var Discard Writer = discard{}

func (discard) Write(p []byte) (int, error)         { return len(p), nil }
func (discard) WriteString(s string) (int, error)   { return len(s), nil }

type multiWriter struct {
	writers []Writer
}

func (t *multiWriter) Write(p []byte) (n int, err error) {
	for _, w := range t.writers {
		n, err = w.Write(p)
		if err != nil {
			return
		}
		if n != len(p) {
			err = ErrShortWrite
			return
		}
	}
	return len(p), nil
}

func MultiWriter(writers ...Writer) Writer {
	all := make([]Writer, 0, len(writers))
	all = append(all, writers...)
	return &multiWriter{all}
}

type multiReader struct {
	readers []Reader
}

func (mr *multiReader) Read(p []byte) (n int, err error) {
	for len(mr.readers) > 0 {
		n, err = mr.readers[0].Read(p)
		if err == EOF {
			mr.readers = mr.readers[1:]
		}
		if n > 0 || err != EOF {
			if err == EOF && len(mr.readers) > 0 {
				err = nil
			}
			return
		}
	}
	return 0, EOF
}

func MultiReader(readers ...Reader) Reader {
	r := make([]Reader, len(readers))
	copy(r, readers)
	return &multiReader{r}
}
)go";

// sync as Go source, built on semwait and semwake keyed by the address of a sema field. A wake
// releases every goroutine waiting on that address and is lost if none waits, so each waiter loops
// and re-checks its condition after waking; Signal and Broadcast therefore behave alike. Unlock of
// an unlocked Mutex or RWMutex calls fatal, which ends the process with status 2. RUnlock wakes
// waiters only when the last reader leaves. WaitGroup.Add wakes waiters at 0 and panics below it.
// Once sets done in a defer, so it is also set when f panics. Map creates its plain map on the
// first Store.
const char* kSyncSource = R"go(package sync

type Locker interface {
	Lock()
	Unlock()
}

type Mutex struct {
	locked bool
	sema   int32
}

func (m *Mutex) Lock() {
	for m.locked {
		semwait(&m.sema)
	}
	m.locked = true
}

func (m *Mutex) TryLock() bool {
	if m.locked {
		return false
	}
	m.locked = true
	return true
}

func (m *Mutex) Unlock() {
	if !m.locked {
		fatal("sync: unlock of unlocked mutex")
	}
	m.locked = false
	semwake(&m.sema)
}

type RWMutex struct {
	writer  bool
	readers int
	sema    int32
}

func (rw *RWMutex) Lock() {
	for rw.writer || rw.readers > 0 {
		semwait(&rw.sema)
	}
	rw.writer = true
}

func (rw *RWMutex) Unlock() {
	if !rw.writer {
		fatal("sync: Unlock of unlocked RWMutex")
	}
	rw.writer = false
	semwake(&rw.sema)
}

func (rw *RWMutex) RLock() {
	for rw.writer {
		semwait(&rw.sema)
	}
	rw.readers++
}

func (rw *RWMutex) RUnlock() {
	if rw.readers <= 0 {
		fatal("sync: RUnlock of unlocked RWMutex")
	}
	rw.readers--
	if rw.readers == 0 {
		semwake(&rw.sema)
	}
}

func (rw *RWMutex) RLocker() Locker { return (*rlocker)(rw) }

type rlocker RWMutex

func (r *rlocker) Lock()   { (*RWMutex)(r).RLock() }
func (r *rlocker) Unlock() { (*RWMutex)(r).RUnlock() }

type WaitGroup struct {
	n    int
	sema int32
}

func (wg *WaitGroup) Add(delta int) {
	wg.n += delta
	if wg.n < 0 {
		panic("sync: negative WaitGroup counter")
	}
	if wg.n == 0 {
		semwake(&wg.sema)
	}
}

func (wg *WaitGroup) Done() { wg.Add(-1) }

func (wg *WaitGroup) Wait() {
	for wg.n > 0 {
		semwait(&wg.sema)
	}
}

type Once struct {
	done bool
	m    Mutex
}

func (o *Once) Do(f func()) {
	if o.done {
		return
	}
	o.m.Lock()
	defer o.m.Unlock()
	if !o.done {
		defer func() { o.done = true }()
		f()
	}
}

type Cond struct {
	L    Locker
	sema int32
}

func NewCond(l Locker) *Cond { return &Cond{L: l} }

func (c *Cond) Wait() {
	c.L.Unlock()
	semwait(&c.sema)
	c.L.Lock()
}

func (c *Cond) Signal()    { semwake(&c.sema) }
func (c *Cond) Broadcast() { semwake(&c.sema) }

type Pool struct {
	New   func() any
	items []any
}

func (p *Pool) Get() any {
	if n := len(p.items); n > 0 {
		x := p.items[n-1]
		p.items = p.items[:n-1]
		return x
	}
	if p.New != nil {
		return p.New()
	}
	return nil
}

func (p *Pool) Put(x any) { p.items = append(p.items, x) }

type Map struct {
	m map[any]any
}

func (m *Map) Load(key any) (value any, ok bool) {
	value, ok = m.m[key]
	return
}

func (m *Map) Store(key, value any) {
	if m.m == nil {
		m.m = map[any]any{}
	}
	m.m[key] = value
}

func (m *Map) LoadOrStore(key, value any) (actual any, loaded bool) {
	if v, ok := m.m[key]; ok {
		return v, true
	}
	m.Store(key, value)
	return value, false
}

func (m *Map) Delete(key any) { delete(m.m, key) }

func (m *Map) Range(f func(key, value any) bool) {
	for k, v := range m.m {
		if !f(k, v) {
			break
		}
	}
}

func semwait(addr *int32)
func semwake(addr *int32)
func fatal(msg string)
)go";

// sync/atomic as Go source with no natives: every function and method is an ordinary read, write
// or read-modify-write of the target. Add returns the new value, Swap returns the old one, and
// CompareAndSwap stores only when the current value equals old. Value panics when given nil to
// Store, Swap or CompareAndSwap, and its CompareAndSwap compares with the interface == operator.
const char* kAtomicSource = R"go(package atomic

func AddInt32(addr *int32, delta int32) (new int32)       { *addr += delta; return *addr }
func AddInt64(addr *int64, delta int64) (new int64)       { *addr += delta; return *addr }
func AddUint32(addr *uint32, delta uint32) (new uint32)   { *addr += delta; return *addr }
func AddUint64(addr *uint64, delta uint64) (new uint64)   { *addr += delta; return *addr }
func AddUintptr(addr *uintptr, delta uintptr) (new uintptr) { *addr += delta; return *addr }
func LoadInt32(addr *int32) int32                         { return *addr }
func LoadInt64(addr *int64) int64                         { return *addr }
func LoadUint32(addr *uint32) uint32                      { return *addr }
func LoadUint64(addr *uint64) uint64                      { return *addr }
func LoadUintptr(addr *uintptr) uintptr                   { return *addr }
func StoreInt32(addr *int32, val int32)                   { *addr = val }
func StoreInt64(addr *int64, val int64)                   { *addr = val }
func StoreUint32(addr *uint32, val uint32)                { *addr = val }
func StoreUint64(addr *uint64, val uint64)                { *addr = val }
func StoreUintptr(addr *uintptr, val uintptr)             { *addr = val }
func SwapInt32(addr *int32, new int32) (old int32)        { old = *addr; *addr = new; return }
func SwapInt64(addr *int64, new int64) (old int64)        { old = *addr; *addr = new; return }
func SwapUint32(addr *uint32, new uint32) (old uint32)    { old = *addr; *addr = new; return }
func SwapUint64(addr *uint64, new uint64) (old uint64)    { old = *addr; *addr = new; return }
func CompareAndSwapInt32(addr *int32, old, new int32) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}
func CompareAndSwapInt64(addr *int64, old, new int64) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}
func CompareAndSwapUint32(addr *uint32, old, new uint32) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}
func CompareAndSwapUint64(addr *uint64, old, new uint64) bool {
	if *addr == old {
		*addr = new
		return true
	}
	return false
}

type Value struct {
	v any
}

func (v *Value) Load() (val any) { return v.v }
func (v *Value) Store(val any) {
	if val == nil {
		panic("sync/atomic: store of nil value into Value")
	}
	v.v = val
}

func (v *Value) Swap(new any) (old any) {
	if new == nil {
		panic("sync/atomic: swap of nil value into Value")
	}
	old, v.v = v.v, new
	return old
}

func (v *Value) CompareAndSwap(old, new any) (swapped bool) {
	if new == nil {
		panic("sync/atomic: compare and swap of nil value into Value")
	}
	if v.v != old {
		return false
	}
	v.v = new
	return true
}

type Int32 struct{ v int32 }

func (x *Int32) Load() int32           { return x.v }
func (x *Int32) Store(val int32)       { x.v = val }
func (x *Int32) Add(delta int32) int32 { x.v += delta; return x.v }

type Int64 struct{ v int64 }

func (x *Int64) Load() int64           { return x.v }
func (x *Int64) Store(val int64)       { x.v = val }
func (x *Int64) Add(delta int64) int64 { x.v += delta; return x.v }

type Bool struct{ v bool }

func (x *Bool) Load() bool     { return x.v }
func (x *Bool) Store(val bool) { x.v = val }
)go";

// time as Go source. Time holds nanoseconds since the Unix epoch as read by nowNanos, so IsZero is
// true only for that instant and Unix(sec, nsec) is sec*1e9+nsec. Timers and Tickers send on a
// one-slot channel with select/default, so a tick is dropped while an earlier one is unread.
// ParseDuration reads a sign, then sums number-unit pairs in a uint64 that may reach 1<<63, so the
// most negative Duration parses. For "1.5h", v=1, f=5 and scale=10, giving 1*3.6e12 +
// 5*(3.6e12/10) = 5.4e12 ns.
const char* kTimeSource = R"go(package time

import "errors"

type Duration int64

const (
	Nanosecond  Duration = 1
	Microsecond          = 1000 * Nanosecond
	Millisecond          = 1000 * Microsecond
	Second               = 1000 * Millisecond
	Minute               = 60 * Second
	Hour                 = 60 * Minute
)

func (d Duration) String() string { return durationString(int64(d)) }
func (d Duration) Nanoseconds() int64   { return int64(d) }
func (d Duration) Microseconds() int64  { return int64(d) / 1e3 }
func (d Duration) Milliseconds() int64  { return int64(d) / 1e6 }
func (d Duration) Seconds() float64     { return float64(d) / 1e9 }
func (d Duration) Minutes() float64     { return float64(d) / 6e10 }
func (d Duration) Hours() float64       { return float64(d) / 3.6e12 }

type Month int

type Time struct {
	ns int64
}

func Now() Time                        { return Time{nowNanos()} }
func Since(t Time) Duration            { return Duration(nowNanos() - t.ns) }
func Until(t Time) Duration            { return Duration(t.ns - nowNanos()) }
func Unix(sec int64, nsec int64) Time  { return Time{sec*1e9 + nsec} }
func (t Time) Sub(u Time) Duration     { return Duration(t.ns - u.ns) }
func (t Time) Add(d Duration) Time     { return Time{t.ns + int64(d)} }
func (t Time) Unix() int64             { return t.ns / 1e9 }
func (t Time) UnixNano() int64         { return t.ns }
func (t Time) UnixMilli() int64        { return t.ns / 1e6 }
func (t Time) Before(u Time) bool      { return t.ns < u.ns }
func (t Time) After(u Time) bool       { return t.ns > u.ns }
func (t Time) Equal(u Time) bool       { return t.ns == u.ns }
func (t Time) IsZero() bool            { return t.ns == 0 }
func (t Time) Nanosecond() int         { return int(t.ns % 1e9) }

func Sleep(d Duration) { sleepNanos(int64(d)) }

func After(d Duration) <-chan Time { return NewTimer(d).C }

func Tick(d Duration) <-chan Time {
	if d <= 0 {
		return nil
	}
	return NewTicker(d).C
}

// A timer's goroutine waits on sema with a timeout; Stop and Reset wake it, so a stopped timer
// leaves nothing sleeping. gen tells a woken or late goroutine whether it is still current.
type Timer struct {
	C      <-chan Time
	c      chan Time
	f      func()
	sema   int32
	gen    int64
	active bool
}

func NewTimer(d Duration) *Timer {
	c := make(chan Time, 1)
	t := &Timer{C: c, c: c}
	t.start(d)
	return t
}

func AfterFunc(d Duration, f func()) *Timer {
	t := &Timer{f: f}
	t.start(d)
	return t
}

func (t *Timer) start(d Duration) {
	t.active = true
	t.gen++
	gen := t.gen
	go func() {
		// A Stop before this goroutine first ran found nobody to wake: gen tells.
		if t.gen != gen || timerWait(&t.sema, int64(d)) || t.gen != gen || !t.active {
			return
		}
		t.active = false
		if t.f != nil {
			t.f()
			return
		}
		select {
		case t.c <- Now():
		default:
		}
	}()
}

func (t *Timer) Stop() bool {
	if t.c == nil && t.f == nil {
		panic("time: Stop called on uninitialized Timer")
	}
	was := t.active
	t.active = false
	t.gen++
	semwake(&t.sema)
	return was
}

func (t *Timer) Reset(d Duration) bool {
	if t.c == nil && t.f == nil {
		panic("time: Reset called on uninitialized Timer")
	}
	was := t.Stop()
	t.start(d)
	return was
}

type Ticker struct {
	C    <-chan Time
	c    chan Time
	sema int32
	gen  int64
}

func NewTicker(d Duration) *Ticker {
	if d <= 0 {
		panic("non-positive interval for NewTicker")
	}
	c := make(chan Time, 1)
	t := &Ticker{C: c, c: c}
	t.start(d)
	return t
}

func (t *Ticker) start(d Duration) {
	t.gen++
	gen := t.gen
	go func() {
		for t.gen == gen && !timerWait(&t.sema, int64(d)) && t.gen == gen {
			select {
			case t.c <- Now():
			default:
			}
		}
	}()
}

func (t *Ticker) Stop() {
	t.gen++
	semwake(&t.sema)
}

func (t *Ticker) Reset(d Duration) {
	if d <= 0 {
		panic("non-positive interval for Ticker.Reset")
	}
	t.Stop()
	t.start(d)
}

// Waits up to ns nanoseconds on addr; true when woken by semwake first.
func timerWait(addr *int32, ns int64) bool
func semwake(addr *int32)

func (t Time) String() string { return timeString(t.ns) }
func timeString(ns int64) string

const (
	runeSelf  = 0x80
	runeError = '\uFFFD'
	lowerhex  = "0123456789abcdef"
)

func quote(s string) string {
	buf := make([]byte, 1, len(s)+2) // slice will be at least len(s) + quotes
	buf[0] = '"'
	for i, c := range s {
		if c >= runeSelf || c < ' ' {
			var width int
			if c == runeError {
				width = 1
				if i+2 < len(s) && s[i:i+3] == string(runeError) {
					width = 3
				}
			} else {
				width = len(string(c))
			}
			for j := 0; j < width; j++ {
				buf = append(buf, `\x`...)
				buf = append(buf, lowerhex[s[i+j]>>4])
				buf = append(buf, lowerhex[s[i+j]&0xF])
			}
		} else {
			if c == '"' || c == '\\' {
				buf = append(buf, '\\')
			}
			buf = append(buf, string(c)...)
		}
	}
	buf = append(buf, '"')
	return string(buf)
}

var errLeadingInt = errors.New("time: bad [0-9]*") // never printed

func leadingInt(s string) (x uint64, rem string, err error) {
	i := 0
	for ; i < len(s); i++ {
		c := s[i]
		if c < '0' || c > '9' {
			break
		}
		if x > 1<<63/10 {
			return 0, "", errLeadingInt
		}
		x = x*10 + uint64(c) - '0'
		if x > 1<<63 {
			return 0, "", errLeadingInt
		}
	}
	return x, s[i:], nil
}

func leadingFraction(s string) (x uint64, scale float64, rem string) {
	i := 0
	scale = 1
	overflow := false
	for ; i < len(s); i++ {
		c := s[i]
		if c < '0' || c > '9' {
			break
		}
		if overflow {
			continue
		}
		if x > (1<<63-1)/10 {
			overflow = true
			continue
		}
		y := x*10 + uint64(c) - '0'
		if y > 1<<63 {
			overflow = true
			continue
		}
		x = y
		scale *= 10
	}
	return x, scale, s[i:]
}

var unitMap = map[string]uint64{
	"ns": uint64(Nanosecond),
	"us": uint64(Microsecond),
	"µs": uint64(Microsecond), // U+00B5 = micro symbol
	"μs": uint64(Microsecond), // U+03BC = Greek letter mu
	"ms": uint64(Millisecond),
	"s":  uint64(Second),
	"m":  uint64(Minute),
	"h":  uint64(Hour),
}

func ParseDuration(s string) (Duration, error) {
	orig := s
	var d uint64
	neg := false

	if s != "" {
		c := s[0]
		if c == '-' || c == '+' {
			neg = c == '-'
			s = s[1:]
		}
	}
	if s == "0" {
		return 0, nil
	}
	if s == "" {
		return 0, errors.New("time: invalid duration " + quote(orig))
	}
	for s != "" {
		var (
			v, f  uint64      // integers before, after decimal point
			scale float64 = 1 // value = v + f/scale
		)

		var err error

		if !(s[0] == '.' || '0' <= s[0] && s[0] <= '9') {
			return 0, errors.New("time: invalid duration " + quote(orig))
		}
		pl := len(s)
		v, s, err = leadingInt(s)
		if err != nil {
			return 0, errors.New("time: invalid duration " + quote(orig))
		}
		pre := pl != len(s) // whether we consumed anything before a period

		post := false
		if s != "" && s[0] == '.' {
			s = s[1:]
			pl := len(s)
			f, scale, s = leadingFraction(s)
			post = pl != len(s)
		}
		if !pre && !post {
			return 0, errors.New("time: invalid duration " + quote(orig))
		}

		i := 0
		for ; i < len(s); i++ {
			c := s[i]
			if c == '.' || '0' <= c && c <= '9' {
				break
			}
		}
		if i == 0 {
			return 0, errors.New("time: missing unit in duration " + quote(orig))
		}
		u := s[:i]
		s = s[i:]
		unit, ok := unitMap[u]
		if !ok {
			return 0, errors.New("time: unknown unit " + quote(u) + " in duration " + quote(orig))
		}
		if v > 1<<63/unit {
			return 0, errors.New("time: invalid duration " + quote(orig))
		}
		v *= unit
		if f > 0 {
			v += uint64(float64(f) * (float64(unit) / scale))
			if v > 1<<63 {
				return 0, errors.New("time: invalid duration " + quote(orig))
			}
		}
		d += v
		if d > 1<<63 {
			return 0, errors.New("time: invalid duration " + quote(orig))
		}
	}
	if neg {
		return -Duration(d), nil
	}
	if d > 1<<63-1 {
		return 0, errors.New("time: invalid duration " + quote(orig))
	}
	return Duration(d), nil
}

func nowNanos() int64
func sleepNanos(ns int64)
func durationString(d int64) string
)go";

// log as Go source: flags are accepted and ignored, and Flags reports 0, so lines carry no date or
// time. output adds a newline when the message lacks one and writes the prefix plus the message to
// os.Stderr. The Fatal forms then exit with status 1, and the Panic forms panic with the message
// string.
const char* kLogSource = R"go(package log

import (
	"fmt"
	"os"
)

const (
	Ldate = 1 << iota
	Ltime
	Lmicroseconds
	Llongfile
	Lshortfile
	LUTC
	Lmsgprefix
	LstdFlags = Ldate | Ltime
)

var prefix string

func SetFlags(flag int)         {}
func SetPrefix(p string)        { prefix = p }
func Flags() int                { return 0 }
func output(s string) {
	if len(s) == 0 || s[len(s)-1] != '\n' {
		s += "\n"
	}
	os.Stderr.WriteString(prefix + s)
}
func Print(v ...any)                 { output(fmt.Sprint(v...)) }
func Printf(format string, v ...any) { output(fmt.Sprintf(format, v...)) }
func Println(v ...any)               { output(fmt.Sprintln(v...)) }
func Fatal(v ...any)                 { output(fmt.Sprint(v...)); os.Exit(1) }
func Fatalf(format string, v ...any) { output(fmt.Sprintf(format, v...)); os.Exit(1) }
func Fatalln(v ...any)               { output(fmt.Sprintln(v...)); os.Exit(1) }
func Panic(v ...any)                 { s := fmt.Sprint(v...); output(s); panic(s) }
func Panicf(format string, v ...any) { s := fmt.Sprintf(format, v...); output(s); panic(s) }
)go";

// runtime/debug as Go source: every function is a stub that returns a fixed value; Stack gives nil
// and PrintStack prints nothing.
const char* kDebugSource = R"go(package debug

func SetGCPercent(percent int) int { return 100 }
func FreeOSMemory()                {}
func SetMaxStack(bytes int) int    { return 1000000000 }
func SetMaxThreads(threads int) int { return 10000 }
func SetPanicOnFault(enabled bool) bool { return false }
func Stack() []byte                { return nil }
func PrintStack()                  {}
)go";

// --- natives ---

void RtGC(Thread&, Value*, Value*) {}
// Gosched lets the runtime's Yield run other goroutines; the thread argument is unused.
void RtGosched(Thread& th, Value*, Value*) {
  Rt().Yield();
  (void)th;
}
// Reports the runtime's live_goroutines counter as the Go int result.
void RtNumGoroutine(Thread&, Value*, Value* r) { r[0] = Value::Int(Rt().live_goroutines); }
// Goexit is thrown as a GoPanic holding an empty Value with its second member set to true; what
// that does to the goroutine is decided where GoPanic is caught.
void RtGoexit(Thread&, Value*, Value*) { throw GoPanic{Value(), true}; }

// Goroutines waiting on a semaphore address; a wake releases all of them.
struct SemWaiter {
  // Each waiter owns its lock and condition variable, so SemWake notifies waiters one by one and
  // each waiter wakes only for its own flag.
  std::mutex m;
  std::condition_variable cv;
  // Set under m by SemWake. The wait predicate checks it, which handles both a spurious wakeup and
  // a notify that lands before the wait starts.
  bool woken = false;
};
// Waiters per semaphore, keyed by the pair (o, a.i) taken from the pointer Value, so each sema
// field has its own queue. The map is allocated with new and never deleted, so it stays usable
// during static destruction.
std::map<std::pair<Obj*, int64_t>, std::vector<SemWaiter*>>& SemQueues() {
  static auto* m = new std::map<std::pair<Obj*, int64_t>, std::vector<SemWaiter*>>;
  return *m;
}

// Blocks the calling goroutine until a SemWake on the same pointer. The waiter lives on this C++
// stack, and SemWake removes it from the queue before setting woken, so no queue entry outlives
// this call.
void SemWait(Thread& th, Value* a, Value*) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  SemWaiter w;
  SemQueues()[key].push_back(&w);
  Runtime& rt = Rt();
  // Counted as blocked before CheckDeadlock runs, so the check sees this goroutine among the
  // blocked ones.
  ++rt.blocked_goroutines;
  rt.CheckDeadlock();
  // The wait runs inside th.Blocking; the predicate returns at once if woken was already set.
  th.Blocking([&] {
    std::unique_lock<std::mutex> l(w.m);
    w.cv.wait(l, [&] { return w.woken; });
  });
  --rt.blocked_goroutines;
  // SemWake raised pending_wakeups for this waiter; lowering it here marks the wake as consumed
  // now that the goroutine runs again.
  --rt.pending_wakeups;
}

// Releases every goroutine queued on the pointer. With no queue it does nothing and the wake is
// not remembered, which is why callers loop on their own state.
void SemWake(Thread&, Value* a, Value*) {
  auto key = std::make_pair(a[0].o, a[0].a.i);
  auto it = SemQueues().find(key);
  if (it == SemQueues().end()) return;
  // The list is taken and its entry erased before anyone is notified. A waiter that queues again
  // after waking therefore starts a new list and is not woken twice by this call.
  std::vector<SemWaiter*> ws = std::move(it->second);
  SemQueues().erase(it);
  for (SemWaiter* w : ws) {
    // Counted before the waiter can resume; SemWait or TimerWait decrements it.
    ++Rt().pending_wakeups;
    {
      std::lock_guard<std::mutex> l(w->m);
      w->woken = true;
    }
    // Notified after the lock_guard scope ends; woken is already set under m by then.
    w->cv.notify_one();
  }
}

// Like SemWait, bounded by a timeout; the waiter counts as sleeping, not blocked, since it
// wakes by itself. Result: true when woken by SemWake.
void TimerWait(Thread& th, Value* a, Value* r) {
  // Same key as SemWait and SemWake, so Timer and Ticker Stop, which call semwake on &t.sema,
  // reach this waiter.
  auto key = std::make_pair(a[0].o, a[0].a.i);
  SemWaiter w;
  SemQueues()[key].push_back(&w);
  Runtime& rt = Rt();
  // Only sleeping_goroutines changes here, and unlike SemWait no CheckDeadlock call is made.
  ++rt.sleeping_goroutines;
  // A negative duration is clamped to zero; wait_for then checks woken once and times out at once
  // unless it is already set.
  auto timeout = std::chrono::nanoseconds(std::max<int64_t>(a[1].a.i, 0));
  th.Blocking([&] {
    std::unique_lock<std::mutex> l(w.m);
    w.cv.wait_for(l, timeout, [&] { return w.woken; });
  });
  --rt.sleeping_goroutines;
  bool woken;
  {
    // woken is read under m because SemWake writes it under m.
    std::lock_guard<std::mutex> l(w.m);
    woken = w.woken;
  }
  if (woken) {
    // SemWake has already removed this waiter from the queue and counted the wakeup.
    --rt.pending_wakeups;
  } else {
    // Timed out: leave the queue (wakes happen under the interpreter lock, which is held here).
    auto it = SemQueues().find(key);
    if (it != SemQueues().end()) {
      // Removes only this waiter, and drops the key when its list empties, so timed-out waits
      // leave no entries behind.
      std::erase(it->second, &w);
      if (it->second.empty()) SemQueues().erase(it);
    }
  }
  r[0] = Value::Bool(woken);
}

// Backs sync's fatal. It prints "fatal error: " and the message through write_err and flushes
// every C stdio stream. _exit(2) then ends the process without running atexit handlers, static
// destructors or any deferred Go code, so no recover can intercept it.
void SyncFatal(Thread&, Value* a, Value*) {
  Rt().write_err("fatal error: " + GoString(a[0]) + "\n");
  std::fflush(nullptr);
  ::_exit(2);
}

// Wall-clock nanoseconds since the system_clock epoch, the value that time.Time stores.
void TimeNow(Thread&, Value*, Value* r) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  r[0] = Value::Int(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Sleeps for a[0] nanoseconds through SleepFor.
void TimeSleep(Thread& th, Value* a, Value*) { SleepFor(th, a[0].a.i); }

// Go's Time.String in local time: "2006-01-02 15:04:05.999999999 -0700 MST".
void TimeString(Thread&, Value* a, Value* r) {
  int64_t ns = a[0].a.i;
  time_t secs = static_cast<time_t>(ns / 1000000000);
  int64_t frac = ns % 1000000000;
  // C++ division truncates toward zero, so for negative ns the remainder is negative and is moved
  // into [0, 1e9) by borrowing a second. For example, ns = -1 gives secs 0 and frac -1, which
  // become secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  // Broken down in the process's local time zone by localtime_r.
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = date;
  // A whole second prints no fraction. Otherwise nine digits are printed and trailing zeros
  // trimmed, so frac 500000000 gives ".5".
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  char zone[64];
  // Appends the numeric offset and the zone abbreviation, each preceded by a space.
  std::strftime(zone, sizeof zone, " %z %Z", &tm);
  r[0] = MakeString(out + zone);
}

// Go's Duration.String.
std::string DurationString(int64_t d) {
  if (d == 0) return "0s";
  bool neg = d < 0;
  // Takes the magnitude as uint64 without negating INT64_MIN directly. For d =
  // -9223372036854775808, -(d+1) is 9223372036854775807, and adding 1 after the cast gives
  // 9223372036854775808.
  uint64_t u = neg ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
  char buf[64];
  std::string out;
  // Below one second a single unit is used: plain integer ns under 1000, µs under 1e6, else ms.
  // %.9g drops trailing zeros, so 1500 prints "1.5µs" and 2000000 prints "2ms".
  if (u < 1000000000ULL) {
    const char* unit;
    double v;
    if (u < 1000) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      unit = "µs";
      v = static_cast<double>(u) / 1e3;
    } else {
      unit = "ms";
      v = static_cast<double>(u) / 1e6;
    }
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return (neg ? "-" : "") + std::string(buf) + unit;
  }
  // From one second up, whole hours and minutes are split off and the remaining seconds printed
  // with %.9g. A zero hour or minute count is omitted only when every larger unit is zero too:
  // 90e9 gives "1m30s" and 5400e9 gives "1h30m0s".
  uint64_t hours = u / 3600000000000ULL;
  u -= hours * 3600000000000ULL;
  uint64_t mins = u / 60000000000ULL;
  u -= mins * 60000000000ULL;
  double secs = static_cast<double>(u) / 1e9;
  std::snprintf(buf, sizeof buf, "%.9g", secs);
  std::string s = buf;
  if (hours > 0)
    out = std::to_string(hours) + "h" + std::to_string(mins) + "m" + s + "s";
  else if (mins > 0)
    out = std::to_string(mins) + "m" + s + "s";
  else
    out = s + "s";
  return (neg ? "-" : "") + out;
}

// Backs time's durationString, which Duration.String calls.
void TimeDurationString(Thread&, Value* a, Value* r) {
  r[0] = MakeString(DurationString(a[0].a.i));
}

}  // namespace

// Binds each package's bodiless Go declarations to natives by name; packages with an empty table
// are pure Go. semwait and semwake are bound separately in runtime, sync and time because each
// package declares its own. All of them map to SemWait and SemWake and so share one SemQueues
// table.
void RegisterRuntimePackages() {
  RegisterNativePackage({"runtime",
                         kRuntimeSource,
                         {{"GC", {RtGC}},
                          {"Gosched", {RtGosched}},
                          {"NumGoroutine", {RtNumGoroutine}},
                          {"Goexit", {RtGoexit}},
                          {"Caller", {RtCaller}},
                          {"Callers", {RtCallers}},
                          {"stackText", {RtStackText}},
                          {"pcName", {RtPcName}},
                          {"pcFileLine", {RtPcFileLine}},
                          {"semwait", {SemWait}},
                          {"semwake", {SemWake}}}});
  RegisterNativePackage({"errors", kErrorsSource, {{"assignTo", {ErrorsAssignTo}}}});
  RegisterNativePackage({"log", kLogSource, {}});
  RegisterNativePackage({"runtime/debug", kDebugSource, {}});
  RegisterNativePackage({"io", kIoSource, {}});
  RegisterNativePackage({"sync",
                         kSyncSource,
                         {{"semwait", {SemWait}}, {"semwake", {SemWake}}, {"fatal", {SyncFatal}}}});
  RegisterNativePackage({"sync/atomic", kAtomicSource, {}});
  // time binds semwake but uses TimerWait in place of semwait, so its waiters also end by timeout.
  RegisterNativePackage({"time",
                         kTimeSource,
                         {{"nowNanos", {TimeNow}},
                          {"sleepNanos", {TimeSleep}},
                          {"timerWait", {TimerWait}},
                          {"semwake", {SemWake}},
                          {"timeString", {TimeString}},
                          {"durationString", {TimeDurationString}}}});
}

}  // namespace drovo::interp
