// Connection and type negotiation between two small pins, allocator agreement, the filter's
// state changes and the input pin's streaming checks.
#include <gtest/gtest.h>

#include <memory>

#include "fakes.h"
#include "platform/comrt/comrt.h"

namespace {

using namespace nvcore;

// An upstream filter with one output pin offering types A and B, and a downstream filter with
// one input pin that accepts only B.
class PinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    upstream = new TestFilter();
    upstream->AddRef();
    output = new TestOutputPin(upstream, &hr, NV_WIDE("Out"));
    output->offers = {MakeType(kMajor, kSubtypeA, "fmtA"), MakeType(kMajor, kSubtypeB, "fmtB")};
    upstream->AddPin(output);
    downstream = new TestFilter();
    downstream->AddRef();
    input = new TestInputPin(downstream, &hr, NV_WIDE("In"));
    downstream->AddPin(input);
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override {
    if (output->IsConnected()) {
      output->Disconnect();
      input->Disconnect();
    }
    EXPECT_EQ(output->ownAllocator.Refs(), 1) << "allocator references leaked";
    EXPECT_EQ(upstream->Release(), 0u);
    EXPECT_EQ(downstream->Release(), 0u);
  }

  TestFilter* upstream = nullptr;
  TestFilter* downstream = nullptr;
  TestOutputPin* output = nullptr;
  TestInputPin* input = nullptr;
};

TEST_F(PinsTest, OutputProposesItsTypesAndTheInputTakesTheSecond) {
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  EXPECT_TRUE(output->IsConnected());
  EXPECT_EQ(output->GetConnected(), static_cast<IPin*>(input));
  EXPECT_EQ(input->GetConnected(), static_cast<IPin*>(output));
  EXPECT_EQ(*output->CurrentMediaType().Subtype(), kSubtypeB);
  EXPECT_EQ(*input->CurrentMediaType().Subtype(), kSubtypeB);
  // Type A was refused by the input, which never completed a connection with it.
  EXPECT_EQ(input->checks, 2);
  EXPECT_EQ(input->completes, 1);
  EXPECT_EQ(output->completes, 1);
  EXPECT_EQ(output->breaks, 1);

  // The connection type is reported with its format block.
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(input->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, kSubtypeB);
  ASSERT_EQ(mt.cbFormat, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mt.pbFormat), 4), "fmtB");
  FreeMediaType(mt);

  // The input pin has no allocator of its own, so the output pin's was agreed and notified.
  EXPECT_EQ(output->Allocator(), &output->ownAllocator);
  EXPECT_EQ(input->Allocator(), &output->ownAllocator);
  EXPECT_EQ(output->ownAllocator.requested.cBuffers, 4);
  EXPECT_EQ(output->ownAllocator.requested.cbAlign, 1);  // raised from the input's 0

  IPin* peer = nullptr;
  ASSERT_EQ(input->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(output));
  peer->Release();

  EXPECT_EQ(output->Connect(input, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(input->ReceiveConnection(output, &output->offers[1]), VFW_E_ALREADY_CONNECTED);

  // Disconnecting releases the peer and the allocator on both sides.
  EXPECT_EQ(output->Disconnect(), S_OK);
  EXPECT_EQ(input->Disconnect(), S_OK);
  EXPECT_EQ(input->Disconnect(), S_FALSE);
  EXPECT_EQ(output->ownAllocator.Refs(), 1);
  EXPECT_EQ(input->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  EXPECT_EQ(input->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
}

TEST_F(PinsTest, ConnectionRefusals) {
  struct Row {
    const char* name;
    const GUID* requestedSubtype;  // null: no type given
    GUID accepted;
    HRESULT completeResult;
    HRESULT expected;
  };
  const Row rows[] = {
      {"explicit type the input refuses", &kSubtypeA, kSubtypeB, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
      {"explicit type the input accepts", &kSubtypeB, kSubtypeB, S_OK, S_OK},
      {"no common type", nullptr, kMajor, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
      {"input fails to complete", &kSubtypeB, kSubtypeB, E_ABORT, E_ABORT},
  };
  for (const Row& row : rows) {
    input->accepted = row.accepted;
    input->completeResult = row.completeResult;
    HRESULT hr;
    if (row.requestedSubtype != nullptr) {
      const CMediaType requested = MakeType(kMajor, *row.requestedSubtype,
                                            *row.requestedSubtype == kSubtypeA ? "fmtA" : "fmtB");
      hr = output->Connect(input, &requested);
    } else {
      hr = output->Connect(input, nullptr);
    }
    EXPECT_EQ(hr, row.expected) << row.name;
    EXPECT_EQ(output->IsConnected(), hr == S_OK) << row.name;
    EXPECT_EQ(input->IsConnected(), hr == S_OK) << row.name;
    if (hr == S_OK) {
      output->Disconnect();
      input->Disconnect();
    }
    EXPECT_EQ(output->ownAllocator.Refs(), 1) << row.name;
  }
}

TEST_F(PinsTest, PartialTypeSelectsAMatchingProposal) {
  // Only the major type is given: the output's second proposal is the one both accept.
  const CMediaType partial(&kMajor);
  ASSERT_EQ(output->Connect(input, &partial), S_OK);
  EXPECT_EQ(*input->CurrentMediaType().Subtype(), kSubtypeB);
}

TEST_F(PinsTest, DirectionAndStateAreChecked) {
  // Two output pins cannot connect.
  HRESULT hr = S_OK;
  TestOutputPin* second = new TestOutputPin(downstream, &hr, NV_WIDE("Out2"));
  second->offers = output->offers;
  downstream->AddPin(second);
  EXPECT_EQ(output->Connect(second, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(second->ReceiveConnection(output, &output->offers[1]), VFW_E_INVALID_DIRECTION);

  // An active filter neither connects nor disconnects.
  ASSERT_EQ(upstream->Pause(), S_OK);
  EXPECT_EQ(output->Connect(input, nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(upstream->Stop(), S_OK);
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  ASSERT_EQ(downstream->Pause(), S_OK);
  EXPECT_EQ(input->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(downstream->Stop(), S_OK);

  // A pin whose BreakConnect fails stays connected.
  input->refuseBreak = true;
  EXPECT_EQ(input->Disconnect(), E_FAIL);
  EXPECT_TRUE(input->IsConnected());
  input->refuseBreak = false;
}

TEST_F(PinsTest, QueryAcceptAndPinInformation) {
  EXPECT_EQ(input->QueryAccept(&output->offers[1]), S_OK);
  EXPECT_EQ(input->QueryAccept(&output->offers[0]), S_FALSE);
  EXPECT_EQ(input->QueryAccept(nullptr), E_POINTER);

  PIN_INFO info;
  ASSERT_EQ(input->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"In");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(downstream));
  info.pFilter->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(output->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(id)), u"Out");
  CoTaskMemFree(id);

  IPin* found = nullptr;
  ASSERT_EQ(upstream->FindPin(NV_WIDE("Out"), &found), S_OK);
  EXPECT_EQ(found, static_cast<IPin*>(output));
  found->Release();
  EXPECT_EQ(upstream->FindPin(NV_WIDE("In"), &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  // Pins live on their filter's count.
  EXPECT_EQ(output->AddRef(), 2u);
  EXPECT_EQ(output->Release(), 1u);

  // Output pins refuse the downstream calls.
  EXPECT_EQ(output->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(output->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(output->EndFlush(), E_UNEXPECTED);
}

TEST_F(PinsTest, InputPinAllocatorIsPreferred) {
  FakeAllocator inputAllocator;
  input->offeredAllocator = &inputAllocator;
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  EXPECT_EQ(output->Allocator(), &inputAllocator);
  EXPECT_EQ(input->Allocator(), &inputAllocator);
  EXPECT_EQ(inputAllocator.requested.cbBuffer, 1000);
  EXPECT_FALSE(input->IsReadOnly());
  EXPECT_EQ(output->ownAllocator.Refs(), 1);  // never asked for
  output->Disconnect();
  input->Disconnect();
  EXPECT_EQ(inputAllocator.Refs(), 1);
}

TEST_F(PinsTest, StateChangesActivateConnectedPins) {
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  FILTER_STATE state;
  ASSERT_EQ(upstream->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(upstream->GetState(0, nullptr), E_POINTER);

  // Pause commits the output allocator once; Run from Paused does not commit again.
  ASSERT_EQ(upstream->Pause(), S_OK);
  EXPECT_EQ(output->ownAllocator.commits, 1);
  ASSERT_EQ(upstream->Run(0), S_OK);
  EXPECT_EQ(output->ownAllocator.commits, 1);
  upstream->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
  // Stop decommits (the downstream filter is still stopped).
  const int decommits = output->ownAllocator.decommits;
  ASSERT_EQ(upstream->Stop(), S_OK);
  EXPECT_EQ(output->ownAllocator.decommits, decommits + 1);
  // Run from Stopped pauses first.
  ASSERT_EQ(upstream->Run(0), S_OK);
  EXPECT_EQ(output->ownAllocator.commits, 2);
  ASSERT_EQ(upstream->Stop(), S_OK);
}

TEST_F(PinsTest, ReceiveCanBlockFollowsTheDownstreamPins) {
  // An input pin of the upstream filter asks the filter's connected output pins' peers.
  HRESULT hr = S_OK;
  TestInputPin* upstreamInput = new TestInputPin(upstream, &hr, NV_WIDE("UpIn"));
  upstream->AddPin(upstreamInput);
  EXPECT_EQ(upstreamInput->ReceiveCanBlock(), S_OK);  // no connected output: it renders
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  EXPECT_EQ(input->ReceiveCanBlock(), S_OK);          // the downstream filter renders
  EXPECT_EQ(upstreamInput->ReceiveCanBlock(), S_OK);  // so its peer may block
  input->canBlock = S_FALSE;
  EXPECT_EQ(upstreamInput->ReceiveCanBlock(), S_FALSE);
}

TEST_F(PinsTest, StreamTimeIsTheClockLessTheRunStart) {
  CRefTime streamTime;
  EXPECT_EQ(upstream->StreamTime(streamTime), VFW_E_NO_CLOCK);
  FakeClock clock;
  ASSERT_EQ(upstream->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.Refs(), 2);
  ASSERT_EQ(upstream->Run(1000000), S_OK);
  clock.now = 1250000;
  ASSERT_EQ(upstream->StreamTime(streamTime), S_OK);
  EXPECT_EQ(streamTime, 250000);
  clock.now = 400000;  // before the start: negative stream time
  ASSERT_EQ(upstream->StreamTime(streamTime), S_OK);
  EXPECT_EQ(streamTime, -600000);
  ASSERT_EQ(upstream->Stop(), S_OK);

  IReferenceClock* current = nullptr;
  ASSERT_EQ(upstream->GetSyncSource(&current), S_OK);
  EXPECT_EQ(current, &clock);
  current->Release();
  ASSERT_EQ(upstream->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock.Refs(), 1);
}

TEST_F(PinsTest, InputPinStreamingChecks) {
  FakeSample sample;
  // Not connected, then stopped.
  EXPECT_EQ(input->Receive(&sample), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  EXPECT_EQ(input->Receive(&sample), VFW_E_WRONG_STATE);
  ASSERT_EQ(downstream->Pause(), S_OK);

  sample.timed = true;
  sample.start = 100;
  sample.stop = 200;
  sample.sync = true;
  sample.actual = 7;
  ASSERT_EQ(input->Receive(&sample), S_OK);
  const AM_SAMPLE2_PROPERTIES* props = input->SampleProps();
  EXPECT_EQ(props->tStart, 100);
  EXPECT_EQ(props->tStop, 200);
  EXPECT_EQ(props->lActual, 7);
  EXPECT_EQ(props->pbBuffer, sample.buffer);
  EXPECT_EQ(props->dwSampleFlags, DWORD{AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT});

  // Flushing: samples are refused with S_FALSE until EndFlush.
  ASSERT_EQ(input->BeginFlush(), S_OK);
  EXPECT_TRUE(input->IsFlushing());
  EXPECT_EQ(input->Receive(&sample), S_FALSE);
  ASSERT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(input->Receive(&sample), S_OK);

  IMediaSample* batch[3] = {&sample, &sample, &sample};
  LONG processed = -1;
  EXPECT_EQ(input->ReceiveMultiple(batch, 3, &processed), S_OK);
  EXPECT_EQ(processed, 3);
  EXPECT_EQ(sample.Refs(), 1);
  ASSERT_EQ(downstream->Stop(), S_OK);
}

TEST_F(PinsTest, RefusedTypeChangeEndsTheStreamWithAnError) {
  FakeGraph graph;
  ASSERT_EQ(downstream->JoinFilterGraph(&graph, NV_WIDE("down")), S_OK);
  EXPECT_EQ(graph.Refs(), 1);  // the filter keeps no reference on its graph
  ASSERT_EQ(output->Connect(input, nullptr), S_OK);
  ASSERT_EQ(downstream->Pause(), S_OK);

  FakeSample sample;
  const CMediaType accepted = MakeType(kMajor, kSubtypeB);
  sample.newType = &accepted;
  EXPECT_EQ(input->Receive(&sample), S_OK);
  EXPECT_TRUE(input->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED);

  const CMediaType refused = MakeType(kMajor, kSubtypeA);
  sample.newType = &refused;
  EXPECT_EQ(input->Receive(&sample), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(input->endOfStreams, 1);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].param1, VFW_E_TYPE_NOT_ACCEPTED);
  // The run-time error holds until the pin is stopped or flushed.
  sample.newType = nullptr;
  EXPECT_EQ(input->Receive(&sample), VFW_E_RUNTIME_ERROR);
  ASSERT_EQ(downstream->Stop(), S_OK);
  ASSERT_EQ(downstream->Pause(), S_OK);
  EXPECT_EQ(input->Receive(&sample), S_OK);
  ASSERT_EQ(downstream->Stop(), S_OK);

  // EC_COMPLETE names the filter; outside a graph no event can be posted.
  EXPECT_EQ(downstream->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(graph.events.back().param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(downstream)));
  FILTER_INFO info;
  ASSERT_EQ(downstream->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"down");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  info.pGraph->Release();
  ASSERT_EQ(downstream->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(downstream->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
}

}  // namespace
