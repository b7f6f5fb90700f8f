/*
 * Implements the mirror's process-wide logger. The current level sits in an atomic, so any thread
 * can set or read it without a lock. Level names are parsed regardless of case. Each message that
 * passes the level check is written as one UTC-timestamped line on standard error.
 */
#include "log.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/gofmt.h"

namespace drovo::mirror::detail {
namespace {

// Stored as the enum's int so it fits a std::atomic; info until SetLogLevel is called.
std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

const char* Name(LogLevel level) {
  switch (level) {
    case LogLevel::kPanic:
      return "panic";
    case LogLevel::kFatal:
      return "fatal";
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarn:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kTrace:
      return "trace";
  }
  // Reached only for a value outside the enumerators.
  return "info";
}

}  // namespace

Result<LogLevel> ParseLogLevel(std::string_view name) {
  std::string lower;
  // Lower-cases byte by byte, so "DEBUG" and "Debug" both parse; the error message keeps the name
  // as given.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "panic") return LogLevel::kPanic;
  if (lower == "fatal") return LogLevel::kFatal;
  if (lower == "error") return LogLevel::kError;
  if (lower == "warn" || lower == "warning") return LogLevel::kWarn;
  if (lower == "info") return LogLevel::kInfo;
  if (lower == "debug") return LogLevel::kDebug;
  if (lower == "trace") return LogLevel::kTrace;
  return Error::New(Sprintf("unknown log level %s", name));
}

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

void Log(LogLevel level, const std::string& message) {
  // Compares the enum's numeric values: a message is written only when its level's number is not
  // above the stored level's.
  if (static_cast<int>(level) > g_level.load()) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = Sprintf("time=%q level=%s msg=%q\n", std::string(stamp), Name(level), message);
  // One fwrite per line, with the newline included.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace drovo::mirror::detail
