/*
 * Follows the byte stream of one direction of an scp transfer and pulls out the warning and error
 * messages it carries. Feed may be called with chunks split at any byte, because the state, the
 * partial line and the file bytes still to skip all persist between calls. Each record starts in
 * kRecord: a zero byte is an acknowledgement, a 1 or 2 byte starts a message line, and C, D, E or
 * T start a control line. A C line is followed by its file's bytes, which are skipped by count.
 * Anything unexpected moves to kLost, after which every later call returns no messages.
 */
#include "detail/scp_stream.h"

#include <algorithm>

namespace drovo::sshclient::detail {

namespace {

// Control lines and messages are short; anything longer is not the protocol.
constexpr size_t kMaxLine = 8192;

// The size field of "Cmmmm <size> <name>", or false.
bool FileSize(const std::string& line, uint64_t& size) {
  // Parses the field between the first and second blanks, e.g. "C0644 1234 name" gives start 6,
  // end 10 and size 1234; an empty field or a missing second blank fails.
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return false;
  size_t start = blank + 1;
  size_t end = line.find(' ', start);
  if (end == std::string::npos || end == start) return false;
  size = 0;
  for (size_t i = start; i < end; ++i) {
    // Rejects a non-digit, and rejects any digit once size is large enough that multiplying by ten
    // and adding nine could overflow.
    if (line[i] < '0' || line[i] > '9' || size > (UINT64_MAX - 9) / 10) return false;
    size = size * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  return true;
}

}  // namespace

std::vector<std::string> ScpStreamWatcher::Feed(std::string_view data) {
  std::vector<std::string> messages;
  size_t i = 0;
  // Once lost, the rest of this chunk is dropped unread.
  while (i < data.size() && state_ != State::kLost) {
    switch (state_) {
      case State::kRecord: {
        char c = data[i++];
        if (c == '\0') break;  // an acknowledgement
        if (c == '\1' || c == '\2') {
          state_ = State::kMessage;
        } else if (c == 'C' || c == 'D' || c == 'E' || c == 'T') {
          state_ = State::kLine;
        } else {
          state_ = State::kLost;
          break;
        }
        // The type byte itself is not part of line_ and is never returned in a message.
        type_ = c;
        line_.clear();
        break;
      }
      case State::kLine:
      case State::kMessage: {
        size_t newline = data.find('\n', i);
        size_t end = newline == std::string_view::npos ? data.size() : newline;
        line_.append(data.substr(i, end - i));
        i = end;
        if (line_.size() > kMaxLine) {
          // An over-long message is still reported, cut to kMaxLine, before the stream is given
          // up.
          if (state_ == State::kMessage) messages.push_back(line_.substr(0, kMaxLine));
          state_ = State::kLost;
          break;
        }
        // No newline yet, so the partial line stays in line_ for the next Feed call.
        if (newline == std::string_view::npos) break;
        ++i;
        if (state_ == State::kMessage) {
          messages.push_back(line_);
          state_ = State::kRecord;
        } else if (type_ == 'C') {
          if (!FileSize(line_, data_left_)) {
            state_ = State::kLost;
            break;
          }
          // A zero-length file has no data bytes, so the next byte is already a new record.
          state_ = data_left_ > 0 ? State::kData : State::kRecord;
        } else {
          state_ = State::kRecord;
        }
        break;
      }
      case State::kData: {
        // take never exceeds the bytes left in this chunk, so the cast to size_t cannot lose bits.
        uint64_t take = std::min<uint64_t>(data_left_, data.size() - i);
        i += static_cast<size_t>(take);
        data_left_ -= take;
        if (data_left_ == 0) state_ = State::kRecord;
        break;
      }
      case State::kLost:
        break;
    }
  }
  return messages;
}

}  // namespace drovo::sshclient::detail
