// mkvsplit play FILE --dump DIR: what each output pin delivered, written out as files, so that a
// user (or decode-check) can look at exactly what a downstream filter was given. The layout is
// described in docs/DUMP.md.
//
// - While the graph runs, each pin's sink hands its samples (with their bytes) and its other
//   records (NewSegment, end of stream, flushes) to the pin's writer, which appends them in
//   delivery order to DIR/<folder>/events.txt and the payloads to DIR/<folder>/samples.bin.
// - After the run, Finish writes each pin's connected media type (type.txt, format.bin) and the
//   list of pins (DIR/pins.txt), in the filter's pin order.
//
// Threads: the sink callbacks run on each pin's delivering thread (and a flush on the seeking
// thread); each pin's writer has a lock of its own. Open, AttachSink and Finish are called from
// the application thread, AttachSink before the graph runs and Finish after it stopped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/sink.h"
#include "platform/com/types.h"

// The usage text of the option below.
#define NV_DUMP_OPTION_USAGE "[--dump DIR]"

class CPinDump;

class CPlayDump {
 public:
  CPlayDump();
  ~CPlayDump();
  CPlayDump(const CPlayDump&) = delete;
  CPlayDump& operator=(const CPlayDump&) = delete;

  // Takes "--dump DIR" at argv[*i] (advancing *i past its value). 1: taken; 0: not this option;
  // -1: usage error (no value, or given twice).
  int ParseOption(int argc, char** argv, int* i);
  bool Enabled() const { return !m_dir.empty(); }

  // Creates DIR (its parent must exist) when it is missing. False, with a line on stderr, when it
  // cannot.
  bool Open();
  // Adds the writer of the pin of this name to its sink's options (a folder named after the pin).
  void AttachSink(const std::u16string& pinName, SinkOptions* options);
  struct PinResult {
    std::u16string name;
    std::uint64_t track = 0;
    HRESULT hrConnect = S_OK;
    const AM_MEDIA_TYPE* type = nullptr;  // the connected type; null when not connected
  };
  // Writes every pin's type and the pin list, and closes the event files. False, with a line on
  // stderr, when any write of the dump failed.
  bool Finish(const std::vector<PinResult>& pins);

 private:
  CPinDump* Find(const std::u16string& pinName);
  std::string m_dir;
  std::vector<std::unique_ptr<CPinDump>> m_pins;
};
