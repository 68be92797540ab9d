// What mkvsplit play prints for each output pin, on stdout: the media type it connected with and
// a summary (samples, bytes, first and last start time, NewSegments, end of stream). With
// --packets every event of the pin is listed before its summary:
//
//   sample pin=Video track=1 start=0 stop=10000 size=1234 flags=S,D crc32=1a2b3c4d
//   newsegment pin=Video start=0 stop=600000000 rate=1
//   eos pin=Video
//
// and with --json the same as JSON Lines ("event":"sample", ...; the pin's type and summary as
// "event":"pin" and "event":"summary"). Events are grouped by pin, so that dumps of two runs can be
// diffed. Times are in 100 ns; S, D and P flag sync points, discontinuities and preroll. A pin
// that did not connect gets one line with the failure instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/play_args.h"
#include "host/sink.h"
#include "platform/dshow/mtype.h"

// One output pin after the run: what its sink recorded.
struct PinReport {
  std::string name;          // UTF-8
  std::uint64_t track = 0;   // the TrackNumber it carries (cli/pin_track.h), 0 when unknown
  HRESULT hrConnect = S_OK;  // the connection's failure; type and events are empty then
  CMediaType type;           // the type it connected with
  std::vector<SinkEvent> events;  // every event, for the listings (empty for the summary alone)
  SinkSummary summary;            // over every event the sink received
};

// Prints the pin's lines as output asks.
void PrintPin(const PinReport& pin, PlayOutput output);
