// The mirror's logger: one process-wide level, lines on standard error in the
// `time="..." level=... msg="..."` form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "ociregistry/pullthrough.h"

namespace drovo::mirror::detail {

using ociregistry::LogLevel;

// Parses a level name: panic, fatal, error, warn, warning, info, debug, trace.
Result<LogLevel> ParseLogLevel(std::string_view name);
void SetLogLevel(LogLevel level);
void Log(LogLevel level, const std::string& message);

}  // namespace drovo::mirror::detail
