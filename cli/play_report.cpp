/*
 * Writes one pin's record to stdout, either as key=value text or as JSON Lines. A pin that failed
 * to connect ends after a single line; for a connected one the media type comes first, then the
 * events unless only the summary is wanted, then the summary. Small helpers format the values both
 * listings share, and a missing time shows as "-" in text but drops its member in JSON.
 */
#include "cli/play_report.h"

#include <cinttypes>
#include <cstdio>

#include "cli/json.h"
#include "cli/units.h"
#include "mediatype/describe.h"

namespace {

// The letters come in the fixed order S, D, P, with a comma only before one that is not first: a
// sync point with preroll gives "S,P", and no flag at all gives "-".
std::string Flags(const SinkEvent& e) {
  std::string flags;
  if (e.bSyncPoint) flags += "S";
  if (e.bDiscontinuity) flags += flags.empty() ? "D" : ",D";
  if (e.bPreroll) flags += flags.empty() ? "P" : ",P";
  return flags.empty() ? "-" : flags;
}

// The flag decides, not the value: a time of 0 that is present prints as "0".
std::string Time(bool has, REFERENCE_TIME t) {
  if (!has) return "-";
  return std::to_string(static_cast<long long>(t));
}

// A JSON member for a time that may be absent: ",\"key\":N", or nothing.
std::string JsonTime(const char* key, bool has, REFERENCE_TIME t) {
  // The comma is part of the member, so the result has to follow another member; an absent time
  // then leaves no stray comma behind.
  if (!has) return std::string();
  return std::string(",\"") + key + "\":" + std::to_string(static_cast<long long>(t));
}

// 17 significant digits are enough to read the same double back, at the price of 0.1 showing as
// 0.10000000000000001, while 1 stays "1". The longest finite result has 24 characters, which fits
// the buffer.
std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", rate);
  return text;
}

void PrintEvents(const PinReport& pin, PlayOutput output) {
  const std::string& name = pin.name;
  const std::string quoted = JsonQuoted(name);
  for (const SinkEvent& e : pin.events) {
    const bool json = output == PlayOutput::Json;
    // There is no default case, so an event kind without a case here would print nothing.
    switch (e.kind) {
      case SinkEventKind::Sample:
        if (json) {
          // The checksum is a string of eight hex digits, padded with zeros: 0x1a2b prints as
          // "00001a2b". The temporary strings behind the c_str() calls live until printf has
          // returned.
          std::printf("{\"event\":\"sample\",\"pin\":%s,\"track\":%" PRIu64 "%s%s,\"size\":%ld,"
                      "\"flags\":\"%s\",\"crc32\":\"%08x\"}\n",
                      quoted.c_str(), pin.track, JsonTime("start", e.bHasTime, e.rtStart).c_str(),
                      JsonTime("stop", e.bHasStop, e.rtStop).c_str(), static_cast<long>(e.lSize), Flags(e).c_str(),
                      static_cast<unsigned>(e.crc32));
        } else {
          std::printf("sample pin=%s track=%" PRIu64 " start=%s stop=%s size=%ld flags=%s crc32=%08x\n", name.c_str(),
                      pin.track, Time(e.bHasTime, e.rtStart).c_str(), Time(e.bHasStop, e.rtStop).c_str(),
                      static_cast<long>(e.lSize), Flags(e).c_str(), static_cast<unsigned>(e.crc32));
        }
        break;
      case SinkEventKind::NewSegment:
        if (json) {
          // Start and stop are written without a presence test, unlike those of a sample, and the
          // track is left out, so a reader matches this line to its track through the pin name.
          std::printf("{\"event\":\"newsegment\",\"pin\":%s,\"start\":%lld,\"stop\":%lld,\"rate\":%s}\n", quoted.c_str(),
                      static_cast<long long>(e.rtStart), static_cast<long long>(e.rtStop), Rate(e.dRate).c_str());
        } else {
          std::printf("newsegment pin=%s start=%lld stop=%lld rate=%s\n", name.c_str(), static_cast<long long>(e.rtStart),
                      static_cast<long long>(e.rtStop), Rate(e.dRate).c_str());
        }
        break;
      case SinkEventKind::EndOfStream:
        if (json) {
          std::printf("{\"event\":\"eos\",\"pin\":%s}\n", quoted.c_str());
        } else {
          std::printf("eos pin=%s\n", name.c_str());
        }
        break;
      case SinkEventKind::BeginFlush:
      case SinkEventKind::EndFlush: {
        const char* what = e.kind == SinkEventKind::BeginFlush ? "beginflush" : "endflush";
        if (json) {
          std::printf("{\"event\":\"%s\",\"pin\":%s}\n", what, quoted.c_str());
        } else {
          std::printf("%s pin=%s\n", what, name.c_str());
        }
        break;
      }
    }
  }
}

}  // namespace

void PrintPin(const PinReport& pin, PlayOutput output) {
  const bool json = output == PlayOutput::Json;
  char code[64];
  // Returns before the type is described, because a failed pin has no type, events or summary to
  // show.
  if (FAILED(pin.hrConnect)) {
    FormatHResult(pin.hrConnect, code, sizeof code);
    if (json) {
      std::printf("{\"event\":\"pin\",\"pin\":%s,\"track\":%" PRIu64 ",\"error\":%s}\n", JsonQuoted(pin.name).c_str(),
                  pin.track, JsonQuoted(code).c_str());
    } else {
      std::printf("pin %s track=%" PRIu64 ": not connected: %s\n", pin.name.c_str(), pin.track, code);
    }
    return;
  }
  DescribeOptions describe;
  describe.json = json;
  describe.indent = "  ";
  std::string type;
  DescribeMediaType(pin.type, 1, describe, &type);
  // Trailing newlines are taken off so that the record stays on one line. The description is
  // already JSON and goes in unquoted, whereas the pin name has to be quoted.
  if (json) {
    while (!type.empty() && type.back() == '\n') type.pop_back();
    std::printf("{\"event\":\"pin\",\"pin\":%s,\"track\":%" PRIu64 ",\"type\":%s}\n", JsonQuoted(pin.name).c_str(),
                pin.track, NormalizedMediaTypeJson(type).c_str());
  } else {
    std::printf("pin %s track=%" PRIu64 "\n%s", pin.name.c_str(), pin.track, NormalizedMediaTypeText(type).c_str());
    // Ends the description's last line when it has no newline of its own, so that the next record
    // starts on a fresh line.
    if (!type.empty() && type.back() != '\n') std::printf("\n");
  }
  // In a summary run cli/play.cpp has the sinks record no events and compute no checksums, so
  // there is nothing to list.
  if (output != PlayOutput::Summary) PrintEvents(pin, output);

  // The summary: times in 100 ns units in JSON, as clock times in text (the event lines above keep
  // 100 ns units, so that dumps diff).
  const SinkSummary& sum = pin.summary;
  // One flag covers both times, so first and last appear together or not at all.
  if (json) {
    std::printf("{\"event\":\"summary\",\"pin\":%s,\"track\":%" PRIu64 ",\"samples\":%" PRIu64 ",\"bytes\":%" PRIu64
                "%s%s,\"new_segments\":%" PRIu64 ",\"eos\":%" PRIu64 "}\n",
                JsonQuoted(pin.name).c_str(), pin.track, sum.samples, sum.bytes,
                JsonTime("first", sum.bHasTime, sum.rtFirst).c_str(), JsonTime("last", sum.bHasTime, sum.rtLast).c_str(),
                sum.segments, sum.eos);
  } else {
    std::printf("summary pin=%s track=%" PRIu64 " samples=%" PRIu64 " bytes=%" PRIu64
                " first=%s last=%s new_segments=%" PRIu64 " eos=%" PRIu64 "\n",
                pin.name.c_str(), pin.track, sum.samples, sum.bytes, sum.bHasTime ? FormatClock(sum.rtFirst).c_str() : "-",
                sum.bHasTime ? FormatClock(sum.rtLast).c_str() : "-", sum.segments, sum.eos);
  }
}
