package unix

import "syscall"

// GetRandom fills p from the kernel's pool (getrandom(2)).
func GetRandom(p []byte, flags GetRandomFlag) (n int, err error) {
	if len(p) == 0 {
		return 0, nil
	}
	n, e := getrandom(p, int(flags))
	if e != 0 {
		return 0, syscall.Errno(e)
	}
	return n, nil
}

func getrandom(p []byte, flags int) (n int, errno int)

func IsNonblock(fd int) (nonblocking bool, err error) {
	flags, e := fcntl(fd, syscall.F_GETFL, 0)
	if e != 0 {
		return false, syscall.Errno(e)
	}
	return flags&syscall.O_NONBLOCK != 0, nil
}

func fcntl(fd, cmd, arg int) (int, int)
