// Reading a manifest file, shared by the three formats.
#pragma once

#include "base/error.h"
#include "drovofs/handle.h"
#include "rt/value.h"

namespace drovo::manifest::detail {

// Decodes the first YAML document of `file` strictly into `target`. Errors: "while opening %s: %s",
// "while parsing %s: %s" (a file without a document gives the cause "EOF").
Error DecodeFile(const drovofs::File& file, rt::Value target);

}  // namespace drovo::manifest::detail
