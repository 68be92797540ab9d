// A splitter filter with one output pin connected straight to a recording sink, the pin active
// and the sink paused: the engine's calls (DeliverBlock, SendCodecHeaders) are made by the test,
// and what reaches the sink is read back as events.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/mkv_splitter.h"
#include "filter/output_pin.h"
#include "host/sink.h"
#include "matroska/cluster.h"
#include "platform/com/uuids.h"

namespace nvtest {

struct PinRigOptions {
  GUID majortype = MEDIATYPE_Audio;
  GUID subtype = GUID_NULL;
  GUID formattype = GUID_NULL;
  const WCHAR* name = NV_WIDE("Audio");
  std::uint64_t codec = 0x201;  // AAC
  LONG bufferSize = 0x80000;
  LONG bufferCount = 100;
  bool keepData = true;
  LONG holdSamples = 0;  // the sink keeps this many samples referenced (back-pressure)
  bool activate = true;
};

class PinRig {
 public:
  explicit PinRig(const PinRigOptions& options = PinRigOptions());
  ~PinRig();
  PinRig(const PinRig&) = delete;
  PinRig& operator=(const PinRig&) = delete;

  CMkvSplitter* filter = nullptr;  // one reference
  CSplitterOutputPin* pin = nullptr;
  CSinkFilter* sink = nullptr;  // one reference
  HRESULT hrSetup = E_FAIL;

  // DeliverBlock of frames back to back (the data kept in this rig while the call runs).
  HRESULT Deliver(REFERENCE_TIME start, const std::vector<std::vector<BYTE>>& frames, bool keyframe = true,
                  const std::vector<BYTE>& prefix = {}, REFERENCE_TIME duration = 0);
  // Same with frames of the given sizes filled with their index.
  HRESULT DeliverSizes(REFERENCE_TIME start, const std::vector<std::size_t>& sizes, bool keyframe = true);
  // DeliverEndOfStream and a wait for it at the sink. False when it did not arrive.
  bool EndOfStream();
  // The sample events the sink recorded.
  std::vector<SinkEvent> Samples();
  // Every event the sink recorded.
  std::vector<SinkEvent> Events();
};

FrameSizeList SizeList(const std::vector<std::uint64_t>& sizes);

}  // namespace nvtest
