// Handing built types to a pin: the order of the pin operations and which failures count, and
// the refusal check the default track selection uses.
#include <gtest/gtest.h>

#include "platform/com/uuids.h"
#include "tests/mediatype/fixture.h"

using namespace mttest;

namespace {

// Records every call as a line; the n-th AddMediaType call (1-based) or CreatePin can fail.
class CRecordingSink : public CMediaTypeSink {
 public:
  HRESULT CreatePin(const AM_MEDIA_TYPE& mt, const WCHAR* name) override {
    std::string text = "create ";
    // Narrows each character by a cast, which is enough for the ASCII pin names expected here.
    for (const WCHAR* p = name; *p != 0; ++p) text += static_cast<char>(*p);
    log.push_back(text + " " + Describe(mt));
    // The call is logged before the result is returned, so failed attempts appear in the log too.
    return createResult;
  }
  HRESULT AddMediaType(const AM_MEDIA_TYPE& mt) override {
    log.push_back("add " + Describe(mt));
    // The count is raised before the comparison, so the first call is number 1 and failAdd = 0
    // matches none.
    return ++adds == failAdd ? E_OUTOFMEMORY : S_OK;
  }
  void ClearMediaTypes() override { log.push_back("clear"); }
  void SetPinAttributes(const PinAttributes& a) override {
    // The ID is taken by length because Track stores it without a terminator.
    log.push_back("attributes " + std::string(a.codecId, a.codecIdLength) + " " + std::to_string(a.trackNumber) +
                  " " + std::to_string(a.bufferSize) + "x" + std::to_string(a.bufferCount));
  }
  void ReplaceVideoInspector(VideoInspectorKind kind) override {
    log.push_back("inspector " + std::to_string(static_cast<int>(kind)));
  }
  HRESULT SetVideoPictureInfo(const VideoPictureInfo& info) override {
    log.push_back("picture " + std::to_string(info.dwPictureWidth) + "x" + std::to_string(info.dwPictureHeight));
    return S_OK;
  }

  static std::string Describe(const AM_MEDIA_TYPE& mt) {
    // Subtypes without a known name are logged as "?", as for the first FLAC type below.
    const char* name = MediaGuidName(mt.subtype);
    return std::string(name != nullptr ? name : "?") + "/" + std::to_string(mt.cbFormat);
  }

  std::vector<std::string> log;
  HRESULT createResult = S_OK;
  int adds = 0;
  int failAdd = 0;
};

using Log = std::vector<std::string>;

TEST(HandMediaTypesToPin, VideoWithDisplayAspect) {
  Track track("V_VP8", 1);
  track.Picture(640, 480).Display(4, 3);
  track.settings.TrackNumber = 3;
  CTrackMediaTypes types;
  ASSERT_EQ(BuildVideoTypes(track.Get(), BuildContext{}, &types), S_OK);
  CRecordingSink sink;
  EXPECT_EQ(HandMediaTypesToPin(types, true, &sink), S_OK);
  // The inspector comes before the pin, and the attributes follow its creation. The display aspect
  // brings in a second type: the block grows from the 88 bytes of VIDEOINFOHEADER to the 112 of
  // VIDEOINFOHEADER2, and the picture record is set last.
  EXPECT_EQ(sink.log, (Log{"inspector 3", "create Video MEDIASUBTYPE_VP80/88", "attributes V_VP8 3 524288x100",
                           "add MEDIASUBTYPE_VP80/112", "picture 640x480"}));

  // The FORMAT_VideoInfo2 copy failing is returned; the picture record stays as it was.
  CRecordingSink failing;
  failing.failAdd = 1;
  EXPECT_EQ(HandMediaTypesToPin(types, true, &failing), E_OUTOFMEMORY);
  // The failed add is the last entry, so no picture call follows it.
  EXPECT_EQ(failing.log.back(), "add MEDIASUBTYPE_VP80/112");
}

TEST(HandMediaTypesToPin, PinCreationFailureStopsEverythingAfterTheInspector) {
  Track track("V_MPEG4/ISO/AVC", 1);
  // A configuration without parameter sets, which leaves the format block at 136 bytes.
  track.Private(Hex("01 64 00 28 FF E0 00")).Picture(640, 480);
  CTrackMediaTypes types;
  ASSERT_EQ(BuildVideoTypes(track.Get(), BuildContext{}, &types), S_OK);
  CRecordingSink sink;
  sink.createResult = VFW_E_DUPLICATE_NAME;
  // The sink's own error code is passed on, not replaced by a general one. The inspector was
  // already replaced by then, and no attributes are set.
  EXPECT_EQ(HandMediaTypesToPin(types, true, &sink), VFW_E_DUPLICATE_NAME);
  EXPECT_EQ(sink.log, (Log{"inspector 1", "create Video MEDIASUBTYPE_AVC1/136"}));
}

TEST(HandMediaTypesToPin, VorbisClearsTheFirstTypeAndIgnoresLaterFailures) {
  Track track("A_VORBIS", 2);
  track.Sound(48000, 2, 0).Private(Hex("02 01 01 AA BB CC"));
  CTrackMediaTypes types;
  ASSERT_EQ(BuildAudioTypes(track.Get(), BuildContext{}, &types), S_OK);
  CRecordingSink sink;
  // The first type goes through CreatePin, so add number 1 is the headers type. Its failure
  // neither stops the last type from being added nor changes the S_OK.
  sink.failAdd = 1;
  EXPECT_EQ(HandMediaTypesToPin(types, true, &sink), S_OK);
  // The clear comes after the pin is created and before the first add; clearing later would lose
  // the headers type. That type has 24 + 3 = 27 bytes.
  EXPECT_EQ(sink.log, (Log{"create Audio MEDIASUBTYPE_Vorbis/24", "attributes A_VORBIS 1 204800x500", "clear",
                           "add MEDIASUBTYPE_Vorbis2/27", "add MEDIASUBTYPE_Vorbis/24"}));
}

TEST(HandMediaTypesToPin, ExistingPinGetsTheTypesAppended) {
  Track track("A_FLAC", 2);
  track.Sound(44100, 2, 16).Private(Hex("66 4C 61 43"));
  CTrackMediaTypes types;
  ASSERT_EQ(BuildAudioTypes(track.Get(), BuildContext{}, &types), S_OK);
  CRecordingSink sink;
  // With false no pin is created, and the first type goes through AddMediaType like the others.
  // The attributes still follow it directly.
  EXPECT_EQ(HandMediaTypesToPin(types, false, &sink), S_OK);
  EXPECT_EQ(sink.log, (Log{"add ?/22", "attributes A_FLAC 1 204800x500", "add MEDIASUBTYPE_FLAC_FRAMED/22"}));

  // The second FLAC type failing is returned.
  CRecordingSink failing;
  // On an existing pin the first FLAC type is add number 1, so 2 hits the framed one.
  failing.failAdd = 2;
  EXPECT_EQ(HandMediaTypesToPin(types, false, &failing), E_OUTOFMEMORY);

  // So is the first type failing on an existing pin; nothing follows it.
  CRecordingSink first;
  first.failAdd = 1;
  EXPECT_EQ(HandMediaTypesToPin(types, false, &first), E_OUTOFMEMORY);
  EXPECT_EQ(first.log.size(), 1u);
}

TEST(HandMediaTypesToPin, PgsFurtherTypeFailureIsReturnedAtOnce) {
  Track track("S_HDMV/PGS", 0x11);
  CTrackMediaTypes types;
  ASSERT_EQ(BuildSubtitleTypes(track.Get(), BuildContext{}, &types), S_OK);
  CRecordingSink sink;
  sink.failAdd = 1;
  EXPECT_EQ(HandMediaTypesToPin(types, true, &sink), E_OUTOFMEMORY);
  // The log ends with the failed add: types behind it are not tried, since PGS does not ask for
  // failures to be ignored.
  EXPECT_EQ(sink.log, (Log{"create Subtitle MEDIASUBTYPE_PGS/0", "attributes S_HDMV/PGS 1 131072x20",
                           "add MEDIASUBTYPE_PES_PGS/0"}));
}

// A further type that could not be built fails the hand-over after the types before it.
TEST(HandMediaTypesToPin, TypeThatCouldNotBeBuiltCountsAsAFailedAppend) {
  Track track("S_HDMV/PGS", 0x11);
  CTrackMediaTypes types;
  ASSERT_EQ(BuildSubtitleTypes(track.Get(), BuildContext{}, &types), S_OK);
  // Takes away the last type and leaves the error in its place. The types before it are still
  // handed over, and only then is the error returned.
  types.DropLast(E_OUTOFMEMORY);
  CRecordingSink sink;
  EXPECT_EQ(HandMediaTypesToPin(types, true, &sink), E_OUTOFMEMORY);
  EXPECT_EQ(sink.log.back(), "add MEDIASUBTYPE_PES_PGS/0");
  // With later failures ignored, the recorded error no longer counts and the same hand-over
  // succeeds.
  types.ignoreLaterFailures = true;
  EXPECT_EQ(HandMediaTypesToPin(types, true, &sink), S_OK);
}

TEST(HandMediaTypesToPin, NullSinkOrEmptyResult) {
  CTrackMediaTypes empty;
  CRecordingSink sink;
  // An empty result gives the same code as a null sink, and the sink is not touched.
  EXPECT_EQ(HandMediaTypesToPin(empty, true, &sink), E_POINTER);
  EXPECT_TRUE(sink.log.empty());
  Track track("A_AC3", 2);
  CTrackMediaTypes types;
  ASSERT_EQ(BuildAudioTypes(track.Get(), BuildContext{}, &types), S_OK);
  EXPECT_EQ(HandMediaTypesToPin(types, true, nullptr), E_POINTER);
}

TEST(CheckMediaTypes, AnswersWhetherTheBuilderWouldRefuse) {
  struct Row {
    const char* id;
    std::uint64_t trackType;
    const char* codecPrivate;
    HRESULT expected;
  } rows[] = {
      {"A_QUICKTIME", 2, nullptr, E_FAIL},
      {"A_OPUS", 2, nullptr, S_OK},
      {"A_AC3", 2, nullptr, S_OK},
      {"A_AAC/MPEG4/HE", 2, nullptr, E_FAIL},
      {"A_MS/ACM", 2, "01 02", E_FAIL},
      {"V_MPEG4/ISO/AVC", 1, "01 64 00 28 FF E1 00 09", E_FAIL},
      {"V_MPEG4/ISO/AVC", 1, "01 64 00 28 FF E0 00", S_OK},
      {"V_THEORA", 1, nullptr, S_OK},
      {"S_DVBSUB", 0x11, nullptr, E_FAIL},
      {"S_TEXT/UTF8", 0x11, nullptr, S_OK},
      {"B_SOMETHING", 3, nullptr, E_FAIL},
  };
  // Lives across all rows, so a trace line from any of them fails the check at the end. The check
  // has to answer without leaving refusal messages behind.
  TraceRecorder trace;
  for (const Row& row : rows) {
    Track track(row.id, row.trackType);
    // A null entry leaves CodecPrivate absent. Of the two AVC rows, the refused one announces a
    // parameter set of 9 bytes with no data behind it, while the accepted one announces none.
    if (row.codecPrivate != nullptr) track.Private(Hex(row.codecPrivate));
    EXPECT_EQ(CheckMediaTypes(track.Get()), row.expected) << row.id;
  }
  EXPECT_TRUE(TraceRecorder::Lines().empty());
}

}  // namespace
