// The language table: ISO 639-2 codes and IETF tags to locale identifiers and English names.
#include "filter/languages.h"

#include <cctype>
#include <cstring>

namespace {

// One row per language. Find matches a code against the three code forms, and the public functions
// then read the identifier or the name, or compare which row was found. The forms must be
// non-null, because Find calls strlen on each.
struct Language {
  const char* two;    // ISO 639-1, the IETF primary subtag
  const char* bib;    // ISO 639-2/B
  const char* term;   // ISO 639-2/T (the same as /B for most)
  // Not unique: Croatian and Serbian share 0x1A, so this value cannot tell two languages apart.
  std::uint16_t primary;  // the Windows primary language identifier
  const char* name;
};

const Language kLanguages[] = {
    {"ar", "ara", "ara", 0x01, "Arabic"},     {"bg", "bul", "bul", 0x02, "Bulgarian"},
    {"ca", "cat", "cat", 0x03, "Catalan"},    {"zh", "chi", "zho", 0x04, "Chinese"},
    {"cs", "cze", "ces", 0x05, "Czech"},      {"da", "dan", "dan", 0x06, "Danish"},
    {"de", "ger", "deu", 0x07, "German"},     {"el", "gre", "ell", 0x08, "Greek"},
    {"en", "eng", "eng", 0x09, "English"},    {"es", "spa", "spa", 0x0A, "Spanish"},
    {"fi", "fin", "fin", 0x0B, "Finnish"},    {"fr", "fre", "fra", 0x0C, "French"},
    {"he", "heb", "heb", 0x0D, "Hebrew"},     {"hu", "hun", "hun", 0x0E, "Hungarian"},
    {"is", "ice", "isl", 0x0F, "Icelandic"},  {"it", "ita", "ita", 0x10, "Italian"},
    {"ja", "jpn", "jpn", 0x11, "Japanese"},   {"ko", "kor", "kor", 0x12, "Korean"},
    {"nl", "dut", "nld", 0x13, "Dutch"},      {"no", "nor", "nor", 0x14, "Norwegian"},
    {"pl", "pol", "pol", 0x15, "Polish"},     {"pt", "por", "por", 0x16, "Portuguese"},
    {"ro", "rum", "ron", 0x18, "Romanian"},   {"ru", "rus", "rus", 0x19, "Russian"},
    {"hr", "hrv", "hrv", 0x1A, "Croatian"},   {"sk", "slo", "slk", 0x1B, "Slovak"},
    {"sv", "swe", "swe", 0x1D, "Swedish"},    {"th", "tha", "tha", 0x1E, "Thai"},
    {"tr", "tur", "tur", 0x1F, "Turkish"},    {"id", "ind", "ind", 0x21, "Indonesian"},
    {"uk", "ukr", "ukr", 0x22, "Ukrainian"},  {"sl", "slv", "slv", 0x24, "Slovenian"},
    {"et", "est", "est", 0x25, "Estonian"},   {"lv", "lav", "lav", 0x26, "Latvian"},
    {"lt", "lit", "lit", 0x27, "Lithuanian"}, {"fa", "per", "fas", 0x29, "Persian"},
    {"vi", "vie", "vie", 0x2A, "Vietnamese"}, {"hi", "hin", "hin", 0x39, "Hindi"},
    {"ms", "may", "msa", 0x3E, "Malay"},      {"bn", "ben", "ben", 0x45, "Bengali"},
    {"ta", "tam", "tam", 0x49, "Tamil"},      {"sr", "srp", "srp", 0x1A, "Serbian"},
};

// Reads exactly length characters of both strings and does not stop at a terminator, so the caller
// must make sure that both are that long.
bool EqualNoCase(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    // The cast matters: tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The entry of a code: its primary subtag (up to the first '-' or '_') against the three forms.
const Language* Find(const char* code) {
  if (code == nullptr) return nullptr;
  std::size_t length = 0;
  while (code[length] != 0 && code[length] != '-' && code[length] != '_') ++length;
  // Turns away an empty code or a full name such as "english". "pt-BR" stops at the hyphen with
  // length 2 and goes on as "pt".
  if (length != 2 && length != 3) return nullptr;
  for (const Language& language : kLanguages) {
    const char* forms[] = {language.two, language.bib, language.term};
    for (const char* form : forms) {
      // The length test comes first: it keeps "en" from matching the start of "eng" and keeps
      // EqualNoCase inside form.
      if (std::strlen(form) == length && EqualNoCase(form, code, length)) return &language;
    }
  }
  return nullptr;
}

}  // namespace

std::uint32_t LanguageLcid(const char* code) {
  const Language* language = Find(code);
  if (language == nullptr) return 0;
  constexpr std::uint32_t kSublangDefault = 0x01;
  // The sublanguage sits above the ten bits of the primary identifier: "ger" gives (1 << 10) |
  // 0x07 = 0x0407. A region is ignored, so "en-GB" gives 0x0409, as "en" does.
  return (kSublangDefault << 10) | language->primary;
}

std::string LanguageName(const char* code) {
  if (code == nullptr) return std::string();
  const Language* language = Find(code);
  // An unknown code comes back whole, region included, so the result is empty only for a null or
  // empty code.
  return language != nullptr ? std::string(language->name) : std::string(code);
}

bool SameLanguageCode(const char* a, const char* b) {
  // A missing code matches nothing, not even another missing one.
  if (a == nullptr || b == nullptr || a[0] == 0 || b[0] == 0) return false;
  const Language* la = Find(a);
  const Language* lb = Find(b);
  // Both pointers lead into the one static table, so equal addresses mean the same language: "ger"
  // matches "de-AT". If only one code is known, the other pointer is null and the answer is false.
  if (la != nullptr || lb != nullptr) return la == lb;
  const std::size_t length = std::strlen(a);
  // With both codes unknown the full strings must agree, so here a differing region does count.
  return length == std::strlen(b) && EqualNoCase(a, b, length);
}
