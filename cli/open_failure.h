// The cause of a failed open in words, for the line "mkvsplit: cannot open FILE: CODE: CAUSE".
#pragma once

#include <string>

// The file system's answer for the path ("no such file", "is a directory", "permission denied",
// "not a seekable file ..."), else the engine's status of its own open of the file in words
// (ebml/status.h: "not a Matroska or WebM file (no EBML header)", "the file ends inside its
// first Cluster (element 0x1F43B675 at byte 4096)", ...), else for a file whose head reads "no
// track this splitter can play (tracks: V_..., A_...)"; empty when none of these explains the
// failure.
std::string DescribeOpenFailure(const char* path);
