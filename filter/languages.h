// Track languages as players show them: the Windows locale identifier (LCID) and an English name
// for an ISO 639-2 code (bibliographic or terminological form) or an IETF tag ("ja", "fr-CA"), and
// the comparison the language preferences use.
#pragma once

#include <cstdint>
#include <string>

// The LCID of the language (its primary language with the default sublanguage and sort), 0 for
// an unknown, undetermined or empty code. An IETF tag is read by its primary subtag.
std::uint32_t LanguageLcid(const char* code);
// "English", "Japanese", ...; the code itself when it is not in the table; "" for null.
std::string LanguageName(const char* code);
// Whether two codes name the same language: ISO 639-2 B and T forms and IETF primary subtags
// are compared through the table, anything else case-insensitively as text.
bool SameLanguageCode(const char* a, const char* b);
