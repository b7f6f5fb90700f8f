// runtime.SetFinalizer: finalizers run when an object's reference count drops to zero.
#pragma once

#include <cstddef>

#include "runtime/value.h"

namespace drovo::interp {

class Thread;

// Finalizers queued and not yet started (any instance).
extern size_t g_queued_finalizers;

// The native of runtime.SetFinalizer(obj, finalizer any).
void SetFinalizer(Thread& th, Value* a, Value* r);
// Starts a goroutine of the current instance that runs its queued finalizers in order.
void StartFinalizers();

}  // namespace drovo::interp
