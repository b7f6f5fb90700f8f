// Goroutines and channels (chan.cc).
#pragma once

#include <functional>
#include <vector>

#include "runtime/runtime.h"

namespace drovo::interp {

struct ChanObj;
Value MakeChan(Type* t, int64_t cap);
void ChanSend(Thread& th, const Value& ch, Value v);
Value ChanRecv(Thread& th, const Value& ch, bool* ok);
void ChanClose(Thread& th, const Value& ch);
int64_t ChanLen(const Value& ch);
int64_t ChanCap(const Value& ch);
struct SelectCase {
  Value ch;
  bool send = false;
  Value value;      // to send / received
  bool ok = false;  // receive: whether a value came from a send
};
// Returns the index of the chosen case, or -1 for the default case (when has_default).
int Select(Thread& th, std::vector<SelectCase>& cases, bool has_default);
// Starts a goroutine calling fn(args...), or running `builtin` when one is given.
void Spawn(Value fn, std::vector<Value> args, std::function<void(Thread&)> builtin = nullptr);
void SleepFor(Thread& th, int64_t nanos);
// Parks the calling goroutine (interpreter lock held on entry and on return) until another
// goroutine calls Wake with its parker (CurrentParker() of the parked thread); counts it as
// blocked for deadlock detection meanwhile.
void Park(Thread& th);
// Like Park, but also woken by a timer after `nanos`; counts as sleeping, not blocked (it
// wakes by itself).
void ParkFor(Thread& th, int64_t nanos);
// Makes a parked goroutine runnable (interpreter lock held). Each Park is ended by one Wake.
void Wake(Parker* p);
// Blocks forever (a nil channel operation or an empty select).
[[noreturn]] void BlockForever(Thread& th);

}  // namespace drovo::interp
