/*
 * Connects one splitter output pin straight to a recording sink, with no graph or source, so a
 * test can push frames by hand and read back what arrived. The constructor leaves its outcome in
 * hrSetup, to be checked before delivering. Frames are packed into one block per call, and the
 * sink's events are the record that tests compare.
 */
#include "tests/filter_pins/pin_rig.h"

namespace nvtest {

FrameSizeList SizeList(const std::vector<std::uint64_t>& sizes) {
  FrameSizeList list;
  for (std::uint64_t size : sizes) list.Append(size);
  return list;
}

// Setup stops at the first failure; pointers set by then stay for the destructor, which tests each
// for null.
PinRig::PinRig(const PinRigOptions& options) {
  HRESULT hr = S_OK;
  filter = new CMkvSplitter(nullptr, &hr);
  filter->AddRef();
  if (FAILED(hr)) {
    hrSetup = hr;
    return;
  }
  CMediaType type;
  type.majortype = options.majortype;
  type.subtype = options.subtype;
  type.formattype = options.formattype;
  hr = filter->CreateOutputPin(&type, options.name, &pin);
  if (FAILED(hr)) {
    hrSetup = hr;
    return;
  }
  pin->m_codec = options.codec;
  pin->m_lBufferSize = options.bufferSize;
  pin->m_lBufferCount = options.bufferCount;

  SinkOptions sinkOptions;
  sinkOptions.bKeepData = options.keepData;
  sinkOptions.lHoldSamples = options.holdSamples;
  hr = CSinkFilter::Create(sinkOptions, &sink);
  if (FAILED(hr)) {
    hrSetup = hr;
    return;
  }
  hr = pin->Connect(sink->InputPin(), &type);
  if (SUCCEEDED(hr)) hr = sink->Pause();
  if (SUCCEEDED(hr) && options.activate) hr = pin->Active();
  hrSetup = hr;
}

// The pin belongs to the filter, so it is only deactivated here. The sink is released last because
// ReleaseFile still has to disconnect the pin from it.
PinRig::~PinRig() {
  if (pin != nullptr) pin->Inactive();
  if (sink != nullptr) sink->Stop();
  if (filter != nullptr) {
    // Releasing the file takes the pins out of the filter and disconnects them.
    filter->ReleaseFile();
    filter->Release();
  }
  if (sink != nullptr) sink->Release();
}

// Frames of 3 and 5 bytes become one 8-byte buffer with the size list 3, 5.
HRESULT PinRig::Deliver(REFERENCE_TIME start, const std::vector<std::vector<BYTE>>& frames, bool keyframe,
                        const std::vector<BYTE>& prefix, REFERENCE_TIME duration) {
  std::vector<BYTE> data;
  FrameSizeList sizes;
  for (const auto& frame : frames) {
    data.insert(data.end(), frame.begin(), frame.end());
    sizes.Append(frame.size());
  }
  if (data.empty()) data.push_back(0);  // a valid pointer for empty frames
  return pin->DeliverBlock(data.data(), frames.empty() ? 0 : data.size(), sizes,
                           prefix.empty() ? nullptr : prefix.data(), prefix.size(), start, 0,
                           keyframe ? TRUE : FALSE, duration);
}

HRESULT PinRig::DeliverSizes(REFERENCE_TIME start, const std::vector<std::size_t>& sizes, bool keyframe) {
  std::vector<std::vector<BYTE>> frames;
  // Sizes 2 and 3 give the frames 0 0 and 1 1 1; the fill byte wraps, so index 256 fills with 0
  // again.
  for (std::size_t i = 0; i < sizes.size(); ++i) frames.emplace_back(sizes[i], static_cast<BYTE>(i));
  return Deliver(start, frames, keyframe);
}

bool PinRig::EndOfStream() {
  if (FAILED(pin->DeliverEndOfStream())) return false;
  return sink->WaitForEndOfStream(10000);
}

std::vector<SinkEvent> PinRig::Samples() {
  std::vector<SinkEvent> samples;
  for (const SinkEvent& event : sink->Events()) {
    if (event.kind == SinkEventKind::Sample) samples.push_back(event);
  }
  return samples;
}

std::vector<SinkEvent> PinRig::Events() { return sink->Events(); }

}  // namespace nvtest
