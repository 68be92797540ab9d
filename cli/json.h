// JSON text for mkvsplit's --json output.
#pragma once

#include <string>
#include <string_view>

// text as a JSON string literal: quotes and backslashes escaped, control characters as \u00XX,
// every other byte (UTF-8 included) passed through.
std::string JsonQuoted(std::string_view text);
