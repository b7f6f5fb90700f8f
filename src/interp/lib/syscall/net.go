package syscall

import "sync"

// ForkLock is held for writing while a child is started; the net package takes it for
// reading around socket calls that cannot set close-on-exec atomically.
var ForkLock sync.RWMutex

// A Sockaddr is a socket address. The natives exchange it as (family, raw address bytes or
// Unix path, port, IPv6 zone) so no C structure crosses into Go memory.
type Sockaddr interface {
	sockaddr() (family int, addr string, port int, zone uint32)
}

type SockaddrInet4 struct {
	Port int
	Addr [4]byte
}

func (sa *SockaddrInet4) sockaddr() (int, string, int, uint32) {
	return AF_INET, string(sa.Addr[:]), sa.Port, 0
}

type SockaddrInet6 struct {
	Port   int
	ZoneId uint32
	Addr   [16]byte
}

func (sa *SockaddrInet6) sockaddr() (int, string, int, uint32) {
	return AF_INET6, string(sa.Addr[:]), sa.Port, sa.ZoneId
}

type SockaddrUnix struct {
	Name string
}

func (sa *SockaddrUnix) sockaddr() (int, string, int, uint32) {
	return AF_UNIX, sa.Name, 0, 0
}

// makeSockaddr turns what a native reported back into a Sockaddr (nil for an unknown family).
func makeSockaddr(family int, addr string, port int, zone uint32) Sockaddr {
	switch family {
	case AF_INET:
		sa := &SockaddrInet4{Port: port}
		copy(sa.Addr[:], addr)
		return sa
	case AF_INET6:
		sa := &SockaddrInet6{Port: port, ZoneId: zone}
		copy(sa.Addr[:], addr)
		return sa
	case AF_UNIX:
		return &SockaddrUnix{Name: addr}
	}
	return nil
}

func sockaddrArgs(sa Sockaddr) (int, string, int, uint32, error) {
	if sa == nil {
		return 0, "", 0, 0, EINVAL
	}
	family, addr, port, zone := sa.sockaddr()
	if port < 0 || port > 0xFFFF {
		return 0, "", 0, 0, EINVAL
	}
	return family, addr, port, zone, nil
}

// RawConn is the raw network connection a syscall.Conn exposes.
type RawConn interface {
	Control(f func(fd uintptr)) error
	Read(f func(fd uintptr) (done bool)) error
	Write(f func(fd uintptr) (done bool)) error
}

type Conn interface {
	SyscallConn() (RawConn, error)
}

func Socket(domain, typ, proto int) (fd int, err error) {
	fd, e := socket(domain, typ, proto)
	if e != 0 {
		return -1, Errno(e)
	}
	return fd, nil
}

func Bind(fd int, sa Sockaddr) error {
	family, addr, port, zone, err := sockaddrArgs(sa)
	if err != nil {
		return err
	}
	return errnoErr(bind(fd, family, addr, port, zone))
}

func Connect(fd int, sa Sockaddr) error {
	family, addr, port, zone, err := sockaddrArgs(sa)
	if err != nil {
		return err
	}
	return errnoErr(connect(fd, family, addr, port, zone))
}

func Listen(s int, n int) error { return errnoErr(listen(s, n)) }

func Accept4(fd int, flags int) (nfd int, sa Sockaddr, err error) {
	nfd, family, addr, port, zone, e := accept4(fd, flags)
	if e != 0 {
		return -1, nil, Errno(e)
	}
	return nfd, makeSockaddr(family, addr, port, zone), nil
}

func Accept(fd int) (nfd int, sa Sockaddr, err error) { return Accept4(fd, 0) }

func Getsockname(fd int) (sa Sockaddr, err error) {
	family, addr, port, zone, e := sockname(fd, false)
	if e != 0 {
		return nil, Errno(e)
	}
	return makeSockaddr(family, addr, port, zone), nil
}

func Getpeername(fd int) (sa Sockaddr, err error) {
	family, addr, port, zone, e := sockname(fd, true)
	if e != 0 {
		return nil, Errno(e)
	}
	return makeSockaddr(family, addr, port, zone), nil
}

func GetsockoptInt(fd, level, opt int) (value int, err error) {
	value, e := getsockoptInt(fd, level, opt)
	return value, errnoErr(e)
}

func SetsockoptInt(fd, level, opt int, value int) error {
	return errnoErr(setsockoptInt(fd, level, opt, value))
}

func SetsockoptByte(fd, level, opt int, value byte) error {
	return errnoErr(setsockoptBytes(fd, level, opt, string([]byte{value})))
}

func SetsockoptLinger(fd, level, opt int, l *Linger) error {
	return errnoErr(setsockoptLinger(fd, level, opt, int(l.Onoff), int(l.Linger)))
}

func SetsockoptInet4Addr(fd, level, opt int, value [4]byte) error {
	return errnoErr(setsockoptBytes(fd, level, opt, string(value[:])))
}

func SetsockoptIPMreq(fd, level, opt int, mreq *IPMreq) error {
	return errnoErr(setsockoptBytes(fd, level, opt, string(mreq.Multiaddr[:])+string(mreq.Interface[:])))
}

func SetsockoptIPMreqn(fd, level, opt int, mreq *IPMreqn) error {
	i := uint32(mreq.Ifindex)
	idx := string([]byte{byte(i), byte(i >> 8), byte(i >> 16), byte(i >> 24)})
	return errnoErr(setsockoptBytes(fd, level, opt, string(mreq.Multiaddr[:])+string(mreq.Address[:])+idx))
}

func SetsockoptIPv6Mreq(fd, level, opt int, mreq *IPv6Mreq) error {
	i := mreq.Interface
	idx := string([]byte{byte(i), byte(i >> 8), byte(i >> 16), byte(i >> 24)})
	return errnoErr(setsockoptBytes(fd, level, opt, string(mreq.Multiaddr[:])+idx))
}

func Shutdown(fd, how int) error { return errnoErr(shutdown(fd, how)) }

func SetNonblock(fd int, nonblocking bool) error {
	flags, e := fcntl(fd, F_GETFL, 0)
	if e != 0 {
		return Errno(e)
	}
	if nonblocking {
		flags |= O_NONBLOCK
	} else {
		flags &^= O_NONBLOCK
	}
	_, e = fcntl(fd, F_SETFL, flags)
	return errnoErr(e)
}

func CloseOnExec(fd int) { fcntl(fd, F_SETFD, FD_CLOEXEC) }

func Dup(oldfd int) (fd int, err error) {
	fd, e := fcntl(oldfd, F_DUPFD_CLOEXEC, 0)
	if e != 0 {
		return -1, Errno(e)
	}
	return fd, nil
}

func Recvfrom(fd int, p []byte, flags int) (n int, from Sockaddr, err error) {
	n, family, addr, port, zone, e := recvfrom(fd, p, flags)
	if e != 0 {
		return -1, nil, Errno(e)
	}
	return n, makeSockaddr(family, addr, port, zone), nil
}

func Sendto(fd int, p []byte, flags int, to Sockaddr) error {
	_, err := SendmsgN(fd, p, nil, to, flags)
	return err
}

// Recvmsg reads no control messages: oob stays empty.
func Recvmsg(fd int, p, oob []byte, flags int) (n, oobn int, recvflags int, from Sockaddr, err error) {
	n, from, err = Recvfrom(fd, p, flags)
	return n, 0, 0, from, err
}

// SendmsgN sends no control messages; a non-empty oob is refused.
func SendmsgN(fd int, p, oob []byte, to Sockaddr, flags int) (n int, err error) {
	if len(oob) > 0 {
		return 0, EOPNOTSUPP
	}
	family, addr, port, zone := 0, "", 0, uint32(0)
	if to != nil {
		if family, addr, port, zone, err = sockaddrArgs(to); err != nil {
			return 0, err
		}
	}
	n, e := sendto(fd, string(p), flags, family, addr, port, zone)
	if e != 0 {
		return 0, Errno(e)
	}
	return n, nil
}

func recvfromInet4(fd int, p []byte, flags int, from *SockaddrInet4) (n int, err error) {
	n, sa, err := Recvfrom(fd, p, flags)
	if sa4, ok := sa.(*SockaddrInet4); ok {
		*from = *sa4
	}
	return n, err
}

func recvfromInet6(fd int, p []byte, flags int, from *SockaddrInet6) (n int, err error) {
	n, sa, err := Recvfrom(fd, p, flags)
	if sa6, ok := sa.(*SockaddrInet6); ok {
		*from = *sa6
	}
	return n, err
}

func sendtoInet4(fd int, p []byte, flags int, to *SockaddrInet4) (err error) {
	return Sendto(fd, p, flags, to)
}

func sendtoInet6(fd int, p []byte, flags int, to *SockaddrInet6) (err error) {
	return Sendto(fd, p, flags, to)
}

func recvmsgInet4(fd int, p, oob []byte, flags int, from *SockaddrInet4) (n, oobn int, recvflags int, err error) {
	n, err = recvfromInet4(fd, p, flags, from)
	return n, 0, 0, err
}

func recvmsgInet6(fd int, p, oob []byte, flags int, from *SockaddrInet6) (n, oobn int, recvflags int, err error) {
	n, err = recvfromInet6(fd, p, flags, from)
	return n, 0, 0, err
}

func sendmsgNInet4(fd int, p, oob []byte, to *SockaddrInet4, flags int) (n int, err error) {
	return SendmsgN(fd, p, oob, to, flags)
}

func sendmsgNInet6(fd int, p, oob []byte, to *SockaddrInet6, flags int) (n int, err error) {
	return SendmsgN(fd, p, oob, to, flags)
}

func Pipe2(p []int, flags int) error {
	if len(p) != 2 {
		return EINVAL
	}
	r, w, e := pipe2(flags)
	if e != 0 {
		return Errno(e)
	}
	p[0], p[1] = r, w
	return nil
}

func socket(domain, typ, proto int) (fd int, errno int)
func bind(fd, family int, addr string, port int, zone uint32) int
func connect(fd, family int, addr string, port int, zone uint32) int
func listen(fd, backlog int) int
func accept4(fd, flags int) (nfd, family int, addr string, port int, zone uint32, errno int)
func sockname(fd int, peer bool) (family int, addr string, port int, zone uint32, errno int)
func getsockoptInt(fd, level, opt int) (value int, errno int)
func setsockoptInt(fd, level, opt, value int) int
func setsockoptBytes(fd, level, opt int, value string) int
func setsockoptLinger(fd, level, opt, onoff, linger int) int
func shutdown(fd, how int) int
func fcntl(fd, cmd, arg int) (int, int)
func recvfrom(fd int, p []byte, flags int) (n, family int, addr string, port int, zone uint32, errno int)
func sendto(fd int, p string, flags, family int, addr string, port int, zone uint32) (n int, errno int)
func pipe2(flags int) (r, w, errno int)

func Unlink(path string) error {
	for i := 0; i < len(path); i++ {
		if path[i] == 0 {
			return EINVAL
		}
	}
	return errnoErr(unlink(path))
}

func unlink(path string) int
