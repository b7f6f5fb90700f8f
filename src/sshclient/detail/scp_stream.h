// Reading the messages scp writes into its protocol stream.
//
// In -t (sink) and -f (source) mode scp reports errors to its peer rather than on standard error:
// a record that starts with byte 1 (warning) or 2 (fatal) and ends with a newline. The peer prints
// nothing when it is in one of those modes too, so the messages are taken from the stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drovo::sshclient::detail {

class ScpStreamWatcher {
 public:
  // Follows the bytes of one direction of the protocol and returns the messages completed by
  // them (without the leading byte and the newline). File contents are skipped by their
  // announced size, so their bytes are never taken for records. Once the stream holds something
  // that is no record, watching stops.
  std::vector<std::string> Feed(std::string_view data);

 private:
  enum class State { kRecord, kLine, kMessage, kData, kLost };
  State state_ = State::kRecord;
  char type_ = 0;
  std::string line_;
  uint64_t data_left_ = 0;
};

}  // namespace drovo::sshclient::detail
