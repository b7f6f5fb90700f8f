package debug

func SetGCPercent(percent int) int      { return 100 }
func FreeOSMemory()                     {}
func SetMaxStack(bytes int) int         { return 1000000000 }
func SetMaxThreads(threads int) int     { return 10000 }
func SetPanicOnFault(enabled bool) bool { return false }
func Stack() []byte                     { return nil }
func PrintStack()                       {}
