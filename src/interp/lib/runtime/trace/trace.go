package trace

import (
	"errors"
	"io"
)

// The interpreter records no execution trace: Start fails, and the annotations the library
// makes (tasks, regions, logs) cost nothing.

func Start(w io.Writer) error {
	return errors.New("runtime/trace: execution tracing is not supported by this runtime")
}

func Stop() {}

func IsEnabled() bool { return false }

func userTaskCreate(id, parentID uint64, taskType string) {}
func userTaskEnd(id uint64)                               {}
func userRegion(id, mode uint64, regionType string)       {}
func userLog(id uint64, category, message string)         {}
