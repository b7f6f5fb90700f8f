package syscall

// Constants of Linux on amd64 the network and poll packages name.
const (
	AF_UNSPEC           = 0x0
	AF_UNIX             = 0x1
	AF_INET             = 0x2
	AF_INET6            = 0xa
	AF_NETLINK          = 0x10
	SOCK_STREAM         = 0x1
	SOCK_DGRAM          = 0x2
	SOCK_RAW            = 0x3
	SOCK_SEQPACKET      = 0x5
	SOCK_NONBLOCK       = 0x800
	SOCK_CLOEXEC        = 0x80000
	SOL_SOCKET          = 0x1
	SO_REUSEADDR        = 0x2
	SO_TYPE             = 0x3
	SO_ERROR            = 0x4
	SO_BROADCAST        = 0x6
	SO_SNDBUF           = 0x7
	SO_RCVBUF           = 0x8
	SO_KEEPALIVE        = 0x9
	SO_LINGER           = 0xd
	IPPROTO_IP          = 0x0
	IPPROTO_IPV6        = 0x29
	IPPROTO_TCP         = 0x6
	IPPROTO_UDP         = 0x11
	IPPROTO_ICMP        = 0x1
	IPPROTO_ICMPV6      = 0x3a
	IP_MULTICAST_IF     = 0x20
	IP_MULTICAST_TTL    = 0x21
	IP_MULTICAST_LOOP   = 0x22
	IP_ADD_MEMBERSHIP   = 0x23
	IP_TOS              = 0x1
	IP_TTL              = 0x2
	IPV6_V6ONLY         = 0x1a
	IPV6_MULTICAST_IF   = 0x11
	IPV6_MULTICAST_HOPS = 0x12
	IPV6_MULTICAST_LOOP = 0x13
	IPV6_JOIN_GROUP     = 0x14
	IPV6_UNICAST_HOPS   = 0x10
	TCP_NODELAY         = 0x1
	TCP_KEEPINTVL       = 0x5
	TCP_KEEPIDLE        = 0x4
	TCP_KEEPCNT         = 0x6
	SHUT_RD             = 0x0
	SHUT_WR             = 0x1
	SHUT_RDWR           = 0x2
	MSG_CMSG_CLOEXEC    = 0x40000000
	MSG_PEEK            = 0x2
	MSG_NOSIGNAL        = 0x4000
	MSG_DONTWAIT        = 0x40
	F_GETFD             = 0x1
	F_SETFD             = 0x2
	F_GETFL             = 0x3
	F_SETFL             = 0x4
	F_DUPFD_CLOEXEC     = 0x406
	F_GETPIPE_SZ        = 0x408
	FD_CLOEXEC          = 0x1
	SOMAXCONN           = 0x80
	RLIMIT_NOFILE       = 0x7
	IFF_UP              = 0x1
	IFF_BROADCAST       = 0x2
	IFF_LOOPBACK        = 0x8
	IFF_POINTOPOINT     = 0x10
	IFF_MULTICAST       = 0x1000
	IFLA_ADDRESS        = 0x1
	IFLA_IFNAME         = 0x3
	IFLA_MTU            = 0x4
	IFA_ADDRESS         = 0x1
	IFA_LOCAL           = 0x2
	RTM_NEWLINK         = 0x10
	RTM_GETLINK         = 0x12
	RTM_NEWADDR         = 0x14
	RTM_GETADDR         = 0x16
	NLMSG_DONE          = 0x3
	SYS_WRITEV          = 20
	SYS_OPENAT          = 257
	SYS_UNLINKAT        = 263
	SYS_NEWFSTATAT      = 262
	SYS_FCNTL           = 72
)

const ENOPROTOOPT Errno = 92

// Raw system calls take addresses, which the interpreter's typed memory does not have: the
// library's callers receive ENOSYS and take their portable path.
func Syscall(trap, a1, a2, a3 uintptr) (r1, r2 uintptr, err Errno) { return 0, 0, ENOSYS }

func Syscall6(trap, a1, a2, a3, a4, a5, a6 uintptr) (r1, r2 uintptr, err Errno) {
	return 0, 0, ENOSYS
}

func RawSyscall(trap, a1, a2, a3 uintptr) (r1, r2 uintptr, err Errno) { return 0, 0, ENOSYS }

func RawSyscall6(trap, a1, a2, a3, a4, a5, a6 uintptr) (r1, r2 uintptr, err Errno) {
	return 0, 0, ENOSYS
}

func BytePtrFromString(s string) (*byte, error) {
	for i := 0; i < len(s); i++ {
		if s[i] == 0 {
			return nil, EINVAL
		}
	}
	b := append([]byte(s), 0)
	return &b[0], nil
}

func ByteSliceFromString(s string) ([]byte, error) {
	for i := 0; i < len(s); i++ {
		if s[i] == 0 {
			return nil, EINVAL
		}
	}
	return append([]byte(s), 0), nil
}

type Iovec struct {
	Base *byte
	Len  uint64
}

func (iov *Iovec) SetLen(length int) { iov.Len = uint64(length) }

type Linger struct {
	Onoff  int32
	Linger int32
}

type IPMreq struct {
	Multiaddr [4]byte
	Interface [4]byte
}

type IPMreqn struct {
	Multiaddr [4]byte
	Address   [4]byte
	Ifindex   int32
}

type IPv6Mreq struct {
	Multiaddr [16]byte
	Interface uint32
}

type Rlimit struct {
	Cur uint64
	Max uint64
}

func Getrlimit(resource int, rlim *Rlimit) error {
	cur, max, e := getrlimit(resource)
	if e != 0 {
		return Errno(e)
	}
	rlim.Cur, rlim.Max = cur, max
	return nil
}

type Utsname struct {
	Sysname    [65]int8
	Nodename   [65]int8
	Release    [65]int8
	Version    [65]int8
	Machine    [65]int8
	Domainname [65]int8
}

func Uname(buf *Utsname) error {
	fields, e := uname()
	if e != 0 {
		return Errno(e)
	}
	for i, dst := range []*[65]int8{&buf.Sysname, &buf.Nodename, &buf.Release, &buf.Version, &buf.Machine, &buf.Domainname} {
		for j := 0; j < len(fields[i]) && j < 64; j++ {
			dst[j] = int8(fields[i][j])
		}
	}
	return nil
}

// Netlink route messages are not read: interface listings report ENOSYS.
type NlMsghdr struct {
	Len   uint32
	Type  uint16
	Flags uint16
	Seq   uint32
	Pid   uint32
}

type NetlinkMessage struct {
	Header NlMsghdr
	Data   []byte
}

type RtAttr struct {
	Len  uint16
	Type uint16
}

type NetlinkRouteAttr struct {
	Attr  RtAttr
	Value []byte
}

type IfInfomsg struct {
	Family uint8
	_      uint8
	Type   uint16
	Index  int32
	Flags  uint32
	Change uint32
}

type IfAddrmsg struct {
	Family    uint8
	Prefixlen uint8
	Flags     uint8
	Scope     uint8
	Index     uint32
}

func NetlinkRIB(proto, family int) ([]byte, error)           { return nil, ENOSYS }
func ParseNetlinkMessage(b []byte) ([]NetlinkMessage, error) { return nil, ENOSYS }
func ParseNetlinkRouteAttr(m *NetlinkMessage) ([]NetlinkRouteAttr, error) {
	return nil, ENOSYS
}

// Zero-copy transfers are not offered; callers copy through Read and Write instead.
func Splice(rfd int, roff *int64, wfd int, woff *int64, len int, flags int) (n int64, err error) {
	return 0, ENOSYS
}

func Sendfile(outfd int, infd int, offset *int64, count int) (written int, err error) {
	return 0, ENOSYS
}

func Fstat(fd int, stat *Stat_t) error {
	var size int64
	var mode uint32
	var mtime int64
	if e := fstat(fd, &size, &mode, &mtime); e != 0 {
		return Errno(e)
	}
	*stat = Stat_t{Mode: mode, Size: size, Mtim: Timespec{Sec: mtime / 1e9, Nsec: mtime % 1e9}}
	return nil
}

func Pread(fd int, p []byte, offset int64) (n int, err error) {
	n, e := pread(fd, p, offset)
	return n, errnoErr(e)
}

func Pwrite(fd int, p []byte, offset int64) (n int, err error) {
	n, e := pwrite(fd, string(p), offset)
	return n, errnoErr(e)
}

func Fsync(fd int) error                   { return errnoErr(fdCall(fd, 0, 0)) }
func Fchdir(fd int) error                  { return errnoErr(fdCall(fd, 1, 0)) }
func Fchmod(fd int, mode uint32) error     { return errnoErr(fdCall(fd, 2, int64(mode))) }
func Ftruncate(fd int, length int64) error { return errnoErr(fdCall(fd, 3, length)) }
func Fchown(fd int, uid int, gid int) error {
	return errnoErr(fdCall(fd, 4, int64(uint32(uid))<<32|int64(uint32(gid))))
}

// Directory entries are read by os through its own natives.
func ReadDirent(fd int, buf []byte) (n int, err error) { return 0, ENOSYS }

func getrlimit(resource int) (cur, max uint64, errno int)
func uname() (fields []string, errno int)
func fstat(fd int, size *int64, mode *uint32, mtime *int64) int
func pread(fd int, p []byte, offset int64) (n int, errno int)
func pwrite(fd int, p string, offset int64) (n int, errno int)
func fdCall(fd, op int, arg int64) int
