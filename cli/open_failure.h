// The cause of a failed open in words, for the line "mkvsplit: cannot open FILE: CODE: CAUSE".
#pragma once

#include <string>

// Looks at the file itself: "no such file", "is a directory", "permission denied", "not a
// Matroska or WebM file (no EBML header)", "the file ends inside its header (Info/Tracks
// missing)", "no track this splitter can play (tracks: V_..., A_...)"; empty when none of these
// explains the failure.
std::string DescribeOpenFailure(const char* path);
