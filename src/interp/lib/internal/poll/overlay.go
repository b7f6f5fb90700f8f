package poll

import (
	"os"
	"syscall"
)

// Writev writes the buffers one after the other: the interpreter has no addresses to hand the
// kernel an iovec.
func (fd *FD) Writev(v *[][]byte) (int64, error) {
	var n int64
	for len(*v) > 0 {
		b := (*v)[0]
		if len(b) == 0 {
			*v = (*v)[1:]
			continue
		}
		m, err := fd.Write(b)
		n += int64(m)
		consume(v, int64(m))
		if err != nil {
			return n, err
		}
	}
	return n, nil
}

func fcntl(fd int, cmd int, arg int) (int, error) {
	r, e := sysFcntl(fd, cmd, arg)
	if e != 0 {
		return r, syscall.Errno(e)
	}
	return r, nil
}

func sysFcntl(fd int, cmd int, arg int) (int, int)

// The one deadline error, shared with os (whose ErrDeadlineExceeded it is).
var ErrDeadlineExceeded error = os.ErrDeadlineExceeded

// The descriptor's close waits for its last user on a counting semaphore.
func runtime_Semacquire(sema *uint32) {
	for *sema == 0 {
		semwait(sema)
	}
	*sema--
}

func runtime_Semrelease(sema *uint32) {
	*sema++
	semwake(sema)
}

func semwait(addr *uint32)
func semwake(addr *uint32)
