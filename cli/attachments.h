// The attached files of a Matroska file as the splitter from the module lists them
// (IMkvAttachments, platform/com/attachment_interface.h): `mkvsplit info` shows the list and
// `mkvsplit attachments FILE [DIR]` lists them or writes each one out byte for byte.
//
// Text: one line per file, "attachment N: NAME type=TYPE size=BYTES uid=UID[ description=TEXT]"
// (N from 1; control characters in names shown as '?'). JSON: an array of {"index","name","type",
// "size","uid","description"} objects. Application thread only.
#pragma once

#include <string>

#include "platform/com/strmif.h"

// S_OK with the description appended to *out; E_NOINTERFACE when the filter has no attachment
// list; the interface's failure otherwise.
HRESULT DescribeAttachmentsOf(IBaseFilter* filter, bool json, const char* indent, std::string* out);
