// The Tracks subtree: track entries with their defaults and completeness, Video and Audio settings,
// content encodings and the two encoding queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "matroska/codec_id.h"
#include "matroska/tracks.h"
#include "tests/matroska_tracks/parse_helpers.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/matroska_file.h"

namespace {

using nvtest::Bytes;
using nvtest::EbmlWriter;
using nvtest::ParseWhole;

// Writes the children of a TrackEntry into w (between Open and Close).
using EntryBody = std::function<void(EbmlWriter&)>;

// Writes the four values an entry cannot do without. Since a later occurrence replaces an earlier
// one, a test can call this first and then write the same ID again to override a value.
void MandatoryValues(EbmlWriter& w, std::uint64_t type = TRACK_TYPE_VIDEO,
                     const char* codecId = "V_VP8") {
  w.Uint(MkvId::TrackNumber, 1).Uint(MkvId::TrackUID, 0x1234).Uint(MkvId::TrackType, type);
  w.String(MkvId::CodecID, codecId);
}

// Builds one complete TrackEntry element. The body runs at once, between Open and Close, so it may
// capture the caller's locals by reference, and it has to close whatever it opens itself.
Bytes Entry(const EntryBody& body) {
  EbmlWriter w;
  w.Open(MkvId::TrackEntry);
  body(w);
  w.Close();
  return w.bytes();
}

Bytes Tracks(std::initializer_list<Bytes> entries) {
  EbmlWriter w;
  w.Open(MkvId::Tracks);
  // Raw adds the prepared entries byte for byte, which lets a deliberately cut or incomplete entry
  // reach the parser unaltered.
  for (const Bytes& e : entries) w.Raw(e);
  w.Close();
  return w.bytes();
}

std::string Text(const ValueBuffer* b) {
  return b && !b->empty() ? std::string(b->c_str(), b->length()) : std::string("<none>");
}

TEST(TrackEntry, DefaultsOfAnEntryWithOnlyTheMandatoryValues) {
  CTrackEntry entry;
  // The single S_OK also proves that nothing beyond the four mandatory values is needed for an
  // entry to be complete.
  ASSERT_EQ(S_OK, ParseWhole(entry, Entry([](EbmlWriter& w) { MandatoryValues(w); })).hr);
  EXPECT_EQ(1u, entry.TrackNumber());
  EXPECT_EQ(0x1234u, entry.TrackUID());
  EXPECT_EQ(TRACK_TYPE_VIDEO, entry.TrackType());
  EXPECT_EQ(CODEC_VP8, entry.Codec());
  EXPECT_EQ(1u, entry.m_flagEnabled);
  EXPECT_EQ(1u, entry.m_flagDefault);
  EXPECT_EQ(0u, entry.m_flagForced);
  EXPECT_EQ(0u, entry.m_flagLacing);
  EXPECT_EQ(0u, entry.m_minCache);
  EXPECT_EQ(0u, entry.m_maxCache);
  EXPECT_EQ(0u, entry.m_defaultDuration);
  // Without the element the scale reads 0.0, not 1.0, so code that multiplies by it has to treat 0
  // as "not given".
  EXPECT_EQ(0.0, entry.m_trackTimecodeScale);
  // Language has a default and is returned by reference, so it can be used without a check. The
  // accessors tested below return null when their element did not occur.
  EXPECT_TRUE(entry.Language().Equals("eng"));
  EXPECT_EQ(nullptr, entry.Name());
  EXPECT_EQ(nullptr, entry.CodecPrivate());
  EXPECT_EQ(nullptr, entry.CodecName());
  EXPECT_EQ(nullptr, entry.Video());
  EXPECT_EQ(nullptr, entry.Audio());
  EXPECT_EQ(nullptr, entry.ContentEncodings());
  EXPECT_FALSE(entry.IsSelected());
  EXPECT_FALSE(entry.m_bStopReached);
  EXPECT_TRUE(entry.m_pins.Empty());
}

TEST(TrackEntry, StoresEveryValueAndSkipsWhatItDoesNotKeep) {
  // The zero in the third byte would end a text comparison early, which is why this value is
  // checked by length and memcmp further down.
  const Bytes priv = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00};
  // Nearly every value differs from the default seen in the previous test, so a store that did
  // nothing would be noticed. The UID has its top bit set and fills all 64 bits, which a narrower
  // read would lose. Audio comes after the elements that are not kept and after the Void, so
  // finding it intact shows that the loop stepped over each of them by the right length.
  Bytes bytes = Entry([&](EbmlWriter& w) {
    w.Uint(MkvId::TrackNumber, 3)
        .Uint(MkvId::TrackUID, 0xFEDCBA9876543210ull)
        .Uint(MkvId::TrackType, TRACK_TYPE_AUDIO)
        .Uint(MkvId::FlagEnabled, 0)
        .Uint(MkvId::FlagDefault, 0)
        .Uint(MkvId::FlagForced, 1)
        .Uint(MkvId::FlagLacing, 1)
        .Uint(MkvId::MinCache, 2)
        .Uint(MkvId::MaxCache, 5)
        .Uint(MkvId::DefaultDuration, 21333333)
        .Float(MkvId::TrackTimecodeScale, 1.0, 4)
        .String(MkvId::Name, "Commentary")
        .String(MkvId::Language, "ger")
        .String(MkvId::CodecID, "A_AAC")
        .Binary(MkvId::CodecPrivate, priv)
        .String(MkvId::CodecName, "AAC LC")
        .Uint(MkvId::AttachmentLink, 99)
        .Uint(MkvId::CodecDecodeAll, 1)
        .Uint(MkvId::MaxBlockAdditionID, 0)
        .Binary(MkvId::TrackOverlay, {0x01})
        .String(MkvId::CodecDownloadURL, "x")
        .String(MkvId::CodecSettings, "y")
        .String(MkvId::CodecInfoURL, "z")
        .Void(5)
        .Open(MkvId::Audio)
        .Float(MkvId::SamplingFrequency, 44100.0)
        .Uint(MkvId::Channels, 6)
        .Close();
  });
  CTrackEntry entry;
  nvtest::ParseResult r = ParseWhole(entry, bytes);
  ASSERT_EQ(S_OK, r.hr);
  // Consumed counts the data alone, without the element's header, and must reach its end exactly.
  // A parent that advances by this number would otherwise lose its place among the following
  // elements.
  EXPECT_EQ(r.dataSize, r.consumed);
  EXPECT_EQ(3u, entry.m_trackNumber);
  EXPECT_EQ(0xFEDCBA9876543210ull, entry.m_trackUID);
  EXPECT_EQ(CODEC_AAC, entry.m_codec);
  EXPECT_EQ(0u, entry.m_flagEnabled);
  EXPECT_EQ(0u, entry.m_flagDefault);
  EXPECT_EQ(1u, entry.m_flagForced);
  EXPECT_EQ(1u, entry.m_flagLacing);
  EXPECT_EQ(2u, entry.m_minCache);
  EXPECT_EQ(5u, entry.m_maxCache);
  EXPECT_EQ(21333333u, entry.m_defaultDuration);
  EXPECT_EQ(1.0, entry.m_trackTimecodeScale);
  EXPECT_EQ("Commentary", Text(entry.Name()));
  EXPECT_EQ("ger", Text(&entry.Language()));
  EXPECT_EQ("A_AAC", Text(entry.CodecId()));
  EXPECT_EQ("AAC LC", Text(entry.CodecName()));
  ASSERT_NE(nullptr, entry.CodecPrivate());
  // The lengths have to agree before memcmp runs, or it could read past the stored buffer.
  ASSERT_EQ(priv.size(), entry.CodecPrivate()->length());
  EXPECT_EQ(0, std::memcmp(priv.data(), entry.CodecPrivate()->data(), priv.size()));
  ASSERT_NE(nullptr, entry.Audio());
  EXPECT_EQ(44100.0, entry.Audio()->m_samplingFrequency);
  EXPECT_EQ(6u, entry.Audio()->m_channels);
}

TEST(TrackEntry, LaterOccurrenceReplacesEarlierValue) {
  CTrackEntry entry;
  Bytes bytes = Entry([](EbmlWriter& w) {
    MandatoryValues(w);
    // Each ID here has already been written once, either by MandatoryValues or within this chain.
    // TrackNumber goes from 1 to 9 and the CodecID from "V_VP8" to "V_MPEG2", so the codec must be
    // identified from the last CodecID and not from the first one met.
    w.Uint(MkvId::TrackNumber, 9)
        .String(MkvId::Language, "fre")
        .String(MkvId::Language, "jpn")
        .String(MkvId::CodecID, "V_MPEG2")
        .Open(MkvId::Video).Uint(MkvId::PixelWidth, 100).Close()
        .Open(MkvId::Video).Uint(MkvId::PixelWidth, 200).Close();
  });
  ASSERT_EQ(S_OK, ParseWhole(entry, bytes).hr);
  EXPECT_EQ(9u, entry.TrackNumber());
  EXPECT_EQ("jpn", Text(&entry.Language()));
  EXPECT_EQ(CODEC_MPEG2VIDEO, entry.Codec());
  ASSERT_NE(nullptr, entry.Video());
  // A second Video element takes the place of the first, giving 200 and not 100.
  EXPECT_EQ(200u, entry.Video()->m_pixelWidth);
}

// The TrackType default is given by the first TrackType that sets one; identification refines it.
TEST(TrackEntry, CodecDefaultComesFromTheFirstKnownTrackType) {
  CTrackEntry entry;
  Bytes bytes = Entry([](EbmlWriter& w) {
    w.Uint(MkvId::TrackNumber, 1).Uint(MkvId::TrackUID, 1);
    // Traced through: type 3 sets no default, audio then sets CODEC_AUDIO, and video changes
    // TrackType but finds a default already in place. "X_NONE" matches no codec, so that default
    // survives to the end. The entry therefore reports a video TrackType together with an audio
    // codec value.
    w.Uint(MkvId::TrackType, 3).Uint(MkvId::TrackType, TRACK_TYPE_AUDIO);
    w.Uint(MkvId::TrackType, TRACK_TYPE_VIDEO).String(MkvId::CodecID, "X_NONE");
  });
  ASSERT_EQ(S_OK, ParseWhole(entry, bytes).hr);
  EXPECT_EQ(TRACK_TYPE_VIDEO, entry.TrackType());
  EXPECT_EQ(CODEC_AUDIO, entry.Codec());
}

// An entry without one of its four mandatory values does not exist for the rest of the system:
// the Tracks loop drops it and keeps the others.
TEST(Tracks, IncompleteEntriesAreDropped) {
  // Each body leaves out or blanks exactly one of the four mandatory values, so a failing row
  // points straight at the check concerned.
  struct Case {
    const char* what;
    EntryBody body;
  };
  const Case cases[] = {
      {"no TrackNumber",
       [](EbmlWriter& w) {
         w.Uint(MkvId::TrackUID, 5).Uint(MkvId::TrackType, 1).String(MkvId::CodecID, "V_VP8");
       }},
      {"TrackNumber 0",
       [](EbmlWriter& w) {
         // An explicit 0 is treated like an absent TrackNumber; the element being present is not
         // enough.
         w.Uint(MkvId::TrackNumber, 0).Uint(MkvId::TrackUID, 5).Uint(MkvId::TrackType, 1);
         w.String(MkvId::CodecID, "V_VP8");
       }},
      {"no TrackUID",
       [](EbmlWriter& w) {
         w.Uint(MkvId::TrackNumber, 5).Uint(MkvId::TrackType, 1).String(MkvId::CodecID, "V_VP8");
       }},
      {"no TrackType",
       [](EbmlWriter& w) {
         w.Uint(MkvId::TrackNumber, 5).Uint(MkvId::TrackUID, 5).String(MkvId::CodecID, "V_VP8");
       }},
      {"no CodecID",
       [](EbmlWriter& w) {
         w.Uint(MkvId::TrackNumber, 5).Uint(MkvId::TrackUID, 5).Uint(MkvId::TrackType, 1);
       }},
      {"empty CodecID",
       [](EbmlWriter& w) {
         w.Uint(MkvId::TrackNumber, 5).Uint(MkvId::TrackUID, 5).Uint(MkvId::TrackType, 1);
         // As with TrackNumber 0, a CodecID that is present but has no text counts as absent.
         w.String(MkvId::CodecID, "");
       }},
  };
  // Differs from the bad entries in number, type and codec, so the checks below can tell which
  // entry was kept.
  const Bytes good = Entry([](EbmlWriter& w) { MandatoryValues(w, TRACK_TYPE_AUDIO, "A_AC3"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bad = Entry(c.body);
    {
      // With its only entry dropped, the list ends up empty and Tracks itself is incomplete, hence
      // E_FAIL although the bytes are well formed.
      CTracks tracks;
      EXPECT_EQ(E_FAIL, ParseWhole(tracks, Tracks({bad})).hr);
      EXPECT_TRUE(tracks.m_entries.Empty());
    }
    {
      CTracks tracks;
      // The bad entry comes first, which shows that dropping it neither ends the loop nor loses
      // the position of the next one.
      ASSERT_EQ(S_OK, ParseWhole(tracks, Tracks({bad, good})).hr);
      ASSERT_EQ(1u, tracks.m_entries.Count());
      EXPECT_EQ(CODEC_AC3, tracks.m_entries[0]->Codec());
    }
  }
}

// An entry that meets an ID its parent knows ends there without its completeness test; it must
// not be listed all the same.
TEST(Tracks, EntryCutShortByAnotherEntryHeaderIsNotListed) {
  const Bytes good = Entry([](EbmlWriter& w) { MandatoryValues(w, TRACK_TYPE_AUDIO, "A_AC3"); });
  const Bytes cut = Entry([](EbmlWriter& w) {
    // TrackType and CodecID are left out, so this entry could not pass its completeness test even
    // if it ran. The inner header has no data and is just as incomplete. Neither of them may
    // appear in the list, which leaves only the good entry.
    w.Uint(MkvId::TrackNumber, 5).Uint(MkvId::TrackUID, 5);
    w.Raw({0xAE, 0x80});  // a TrackEntry header of size 0
  });
  CTracks tracks;
  ASSERT_EQ(S_OK, ParseWhole(tracks, Tracks({cut, good})).hr);
  ASSERT_EQ(1u, tracks.m_entries.Count());
  // The cut entry carries number 5, so a 1 here confirms that the survivor is the good one.
  EXPECT_EQ(1u, tracks.m_entries[0]->TrackNumber());
  EXPECT_EQ(CODEC_AC3, tracks.m_entries[0]->Codec());
}

TEST(Tracks, KeepsEntriesInFileOrder) {
  // Left at the builder's defaults, which the checks below rely on: number 1, an AVC CodecID and a
  // width of 320.
  nvtest::TrackSpec video;
  nvtest::TrackSpec audio;
  audio.number = 2;
  audio.uid = 2;
  audio.type = TRACK_TYPE_AUDIO;
  audio.codecId = "A_AAC";
  nvtest::TrackSpec subs;
  subs.number = 3;
  subs.uid = 3;
  subs.type = TRACK_TYPE_SUBTITLE;
  subs.codecId = "S_TEXT/UTF8";
  subs.language = "spa";
  CTracks tracks;
  // The list order has to follow the file. Number, codec and settings are checked for each index,
  // so swapped entries or a Video attached to the wrong track would be caught.
  nvtest::ParseResult r = ParseWhole(tracks, nvtest::TracksElement({video, audio, subs}));
  ASSERT_EQ(S_OK, r.hr);
  EXPECT_EQ(r.dataSize, r.consumed);
  ASSERT_EQ(3u, tracks.m_entries.Count());
  EXPECT_EQ(1u, tracks.m_entries[0]->TrackNumber());
  EXPECT_EQ(CODEC_AVC, tracks.m_entries[0]->Codec());  // no CodecPrivate: parameter sets in band
  EXPECT_EQ(2u, tracks.m_entries[1]->TrackNumber());
  EXPECT_EQ(CODEC_AAC, tracks.m_entries[1]->Codec());
  EXPECT_EQ(3u, tracks.m_entries[2]->TrackNumber());
  EXPECT_EQ(CODEC_TEXT, tracks.m_entries[2]->Codec());
  EXPECT_EQ("spa", Text(&tracks.m_entries[2]->Language()));
  EXPECT_EQ(320u, tracks.m_entries[0]->Video()->m_pixelWidth);
  EXPECT_EQ(2u, tracks.m_entries[1]->Audio()->m_channels);
}

TEST(Tracks, EmptyTracksIsIncomplete) {
  // Same outcome as when all entries were dropped: a Tracks element without a usable entry is not
  // accepted.
  CTracks tracks;
  EXPECT_EQ(E_FAIL, ParseWhole(tracks, Tracks({})).hr);
}

// ---- Video and Audio ----

TEST(Video, ReadsEveryValue) {
  EbmlWriter w;
  // The four crop values all differ, and so do the pixel and display sizes, so two swapped fields
  // cannot go unnoticed. The last argument of Float is the width in bytes. 25.0 is exact in 4
  // bytes, while 2.2 needs 8 to come back equal to the double literal it is compared with.
  w.Open(MkvId::Video)
      .Uint(MkvId::PixelWidth, 1920)
      .Uint(MkvId::PixelHeight, 1080)
      .Uint(MkvId::PixelCropBottom, 8)
      .Uint(MkvId::PixelCropTop, 1)
      .Uint(MkvId::PixelCropLeft, 2)
      .Uint(MkvId::PixelCropRight, 3)
      .Uint(MkvId::DisplayWidth, 1440)
      .Uint(MkvId::DisplayHeight, 1088)
      .Uint(MkvId::DisplayUnit, 2)
      .Uint(MkvId::FlagInterlaced, 1)
      .Uint(MkvId::StereoMode, 4)
      .Uint(MkvId::AspectRatioType, 1)
      .Uint(MkvId::ColourSpace, 0x32315659, 4)
      .Float(MkvId::GammaValue, 2.2, 8)
      .Float(MkvId::FrameRate, 25.0, 4)
      .Close();
  CVideo video;
  nvtest::ParseResult r = ParseWhole(video, w.bytes());
  ASSERT_EQ(S_OK, r.hr);
  EXPECT_EQ(r.dataSize, r.consumed);
  EXPECT_EQ(1920u, video.m_pixelWidth);
  EXPECT_EQ(1080u, video.m_pixelHeight);
  EXPECT_EQ(8u, video.m_pixelCropBottom);
  EXPECT_EQ(1u, video.m_pixelCropTop);
  EXPECT_EQ(2u, video.m_pixelCropLeft);
  EXPECT_EQ(3u, video.m_pixelCropRight);
  EXPECT_EQ(1440u, video.m_displayWidth);
  EXPECT_EQ(1088u, video.m_displayHeight);
  EXPECT_EQ(2u, video.m_displayUnit);
  EXPECT_EQ(1u, video.m_flagInterlaced);
  EXPECT_EQ(4u, video.m_stereoMode);
  EXPECT_EQ(1u, video.m_aspectRatioType);
  EXPECT_EQ(0x32315659u, video.m_colourSpace);
  EXPECT_EQ(2.2, video.m_gammaValue);
  EXPECT_EQ(25.0, video.m_frameRate);
}

// Elements that the Video table does not store: an unlisted one is walked through byte by byte,
// the ones it knows and does not use are stepped over whole; either way the values after them are
// found and nothing inside them is taken for a Video value.
TEST(Video, ValuesAroundElementsItDoesNotStore) {
  // A row supplies only the foreign element; the loop below writes the Video values that surround
  // it.
  struct Case {
    const char* what;
    EntryBody between;  // written between PixelWidth and PixelHeight
  };
  const Case cases[] = {
      {"unlisted element", [](EbmlWriter& w) { w.Binary(0x5F5F, {0x00, 0x00}); }},
      // Colour as muxers write it: its own second byte is the PixelWidth ID, and the second byte
      // of TransferCharacteristics (0x55BA) the PixelHeight ID.
      {"Colour",
       [](EbmlWriter& w) {
         w.Open(MkvId::Colour)
             .Uint(0x55BA, 1)  // TransferCharacteristics
             .Uint(0x55B1, 1)  // MatrixCoefficients
             .Uint(0x55BB, 1)  // Primaries
             .Uint(0x55B9, 1)  // Range
             .Close();
       }},
      {"short Colour", [](EbmlWriter& w) { w.Open(MkvId::Colour).Uint(0x55BA, 2).Close(); }},
      {"Projection",
       [](EbmlWriter& w) {
         // The bytes 0xB0, 0x81, 0x07 read as a complete PixelWidth element of size 1 with the
         // value 7. If Projection were walked through instead of stepped over, the width would
         // change from 640 to 7.
         w.Open(MkvVideoChildId::Projection).Uint(0x7671, 1).Binary(0x7672, {0xB0, 0x81, 0x07}).Close();
       }},
      {"FieldOrder", [](EbmlWriter& w) { w.Uint(MkvId::FieldOrder, 0xBA); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each element is tried in two places. Before PixelHeight it could hide the real height; after
    // it, a false match inside the element could replace 360, because the later occurrence wins.
    for (bool after : {false, true}) {
      EbmlWriter w;
      w.Open(MkvId::Video).Uint(MkvId::PixelWidth, 640);
      if (!after) c.between(w);
      w.Uint(MkvId::PixelHeight, 360);
      if (after) c.between(w);
      // FlagInterlaced closes the element as a marker: reading 2 shows that the loop was back in
      // step after the foreign element in either position.
      w.Uint(MkvId::FlagInterlaced, 2).Close();
      CVideo video;
      ASSERT_EQ(S_OK, ParseWhole(video, w.bytes()).hr);
      EXPECT_EQ(640u, video.m_pixelWidth);
      EXPECT_EQ(360u, video.m_pixelHeight);
      EXPECT_EQ(2u, video.m_flagInterlaced);
    }
  }
}

// The Colour element and the MasteringMetadata inside it are read into the track's colour
// record; damage inside either costs the colour record and nothing else.
TEST(Video, ColourAndMasteringMetadata) {
  // Kept as a named body because it serves twice, as a row of the table and again below, where the
  // individual values are checked.
  const auto hdr10 = [](EbmlWriter& w) {
    w.Open(MkvId::Colour)
        .Uint(MkvId::MatrixCoefficients, 9)
        .Uint(MkvId::BitsPerChannel, 10)
        .Uint(MkvId::ChromaSitingHorz, 1)
        .Uint(MkvId::ChromaSitingVert, 2)
        .Uint(MkvId::Range, 1)
        .Uint(MkvId::TransferCharacteristics, 16)
        .Uint(MkvId::Primaries, 9)
        .Uint(MkvId::MaxCLL, 1000)
        .Uint(MkvId::MaxFALL, 400)
        .Open(MkvId::MasteringMetadata)
        .Float(MkvId::PrimaryRChromaticityX, 0.68)
        .Float(MkvId::PrimaryRChromaticityY, 0.32)
        .Float(MkvId::PrimaryGChromaticityX, 0.265)
        .Float(MkvId::PrimaryGChromaticityY, 0.69)
        .Float(MkvId::PrimaryBChromaticityX, 0.15)
        .Float(MkvId::PrimaryBChromaticityY, 0.06)
        .Float(MkvId::WhitePointChromaticityX, 0.3127)
        .Float(MkvId::WhitePointChromaticityY, 0.329)
        .Float(MkvId::LuminanceMax, 1000.0)
        .Float(MkvId::LuminanceMin, 0.005)
        .Close()
        .Close();
  };
  struct Case {
    const char* what;
    EntryBody colour;
    bool present, mastering;
  };
  // In the damaged Colour row, 0x85 announces 5 data bytes but only one follows before Colour
  // ends. The child overruns its parent by 4 bytes and the whole colour record is given up.
  const Case cases[] = {
      {"HDR10", hdr10, true, true},
      {"colour without mastering",
       [](EbmlWriter& w) { w.Open(MkvId::Colour).Uint(MkvId::Primaries, 1).Uint(MkvId::Range, 2).Close(); }, true,
       false},
          // A MatrixCoefficients whose size runs past the Colour element.
      {"damaged Colour", [](EbmlWriter& w) { w.Open(MkvId::Colour).Raw({0x55, 0xB1, 0x85, 0x01}).Close(); }, false,
       false},
      // A LuminanceMax that runs past its parent: stepped through, no mastering values.
      {"damaged MasteringMetadata",
       [](EbmlWriter& w) {
         // 0x88 announces 8 bytes for LuminanceMax and just one is there. The damage stays one
         // level down: the mastering values are lost, while the Colour around them, with its
         // Primaries, still counts as present.
         w.Open(MkvId::Colour).Uint(MkvId::Primaries, 9).Open(MkvId::MasteringMetadata).Raw({0x55, 0xD9, 0x88, 0x00});
         w.Close().Close();
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EbmlWriter w;
    w.Open(MkvId::Video).Uint(MkvId::PixelWidth, 640);
    c.colour(w);
    // Written after the colour data on purpose. Finding 360 and 6 shows that damage inside Colour
    // does not cost the Video values that follow it.
    w.Uint(MkvId::PixelHeight, 360).Uint(MkvId::FieldOrder, 6).Close();
    CVideo video;
    ASSERT_EQ(S_OK, ParseWhole(video, w.bytes()).hr);
    EXPECT_EQ(640u, video.m_pixelWidth);
    EXPECT_EQ(360u, video.m_pixelHeight);
    EXPECT_EQ(6u, video.m_fieldOrder);
    const CColour& colour = video.m_colour;
    EXPECT_EQ(c.present, colour.m_bPresent);
    EXPECT_EQ(c.mastering, colour.m_bMasteringPresent);
    // A record that was given up must read as if Colour had never occurred, without values left
    // over from the part that was parsed before the damage.
    if (!c.present) {
      EXPECT_EQ(2u, colour.m_primaries);  // the defaults
      EXPECT_EQ(2u, colour.m_transferCharacteristics);
      EXPECT_EQ(0u, colour.m_range);
    }
  }
  // Second pass, with a complete colour record, to check the values themselves. PixelHeight and
  // FieldOrder are left out this time, so parsing has to succeed without a height and m_fieldOrder
  // shows its default.
  EbmlWriter w;
  w.Open(MkvId::Video).Uint(MkvId::PixelWidth, 640);
  hdr10(w);
  w.Close();
  CVideo video;
  ASSERT_EQ(S_OK, ParseWhole(video, w.bytes()).hr);
  const CColour& colour = video.m_colour;
  EXPECT_EQ(9u, colour.m_matrixCoefficients);
  EXPECT_EQ(10u, colour.m_bitsPerChannel);
  EXPECT_EQ(1u, colour.m_chromaSitingHorz);
  EXPECT_EQ(2u, colour.m_chromaSitingVert);
  EXPECT_EQ(1u, colour.m_range);
  EXPECT_EQ(16u, colour.m_transferCharacteristics);
  EXPECT_EQ(9u, colour.m_primaries);
  EXPECT_EQ(1000u, colour.m_maxCLL);
  EXPECT_EQ(400u, colour.m_maxFALL);
  // One value from each group of the mastering data is compared, including the last primary and
  // the minimum luminance, which are the ones reached after most of the other children.
  EXPECT_DOUBLE_EQ(0.68, colour.m_mastering.m_primaryRX);
  EXPECT_DOUBLE_EQ(0.06, colour.m_mastering.m_primaryBY);
  EXPECT_DOUBLE_EQ(0.329, colour.m_mastering.m_whitePointY);
  EXPECT_DOUBLE_EQ(1000.0, colour.m_mastering.m_luminanceMax);
  EXPECT_DOUBLE_EQ(0.005, colour.m_mastering.m_luminanceMin);
  EXPECT_EQ(2u, video.m_fieldOrder);  // FieldOrder's default: undetermined
}

TEST(Video, WithoutPixelWidthIsDroppedFromItsEntry) {
  // Covers both ways to lack a width, the element being absent and the element holding 0. Both
  // make Video incomplete, but the entry does not depend on it: the parse returns S_OK and Video()
  // is null.
  for (bool zeroWidth : {false, true}) {
    CTrackEntry entry;
    Bytes bytes = Entry([&](EbmlWriter& w) {
      MandatoryValues(w);
      w.Open(MkvId::Video);
      if (zeroWidth) w.Uint(MkvId::PixelWidth, 0);
      w.Uint(MkvId::PixelHeight, 240).Close();
    });
    ASSERT_EQ(S_OK, ParseWhole(entry, bytes).hr);
    EXPECT_EQ(nullptr, entry.Video());
  }
}

TEST(Audio, DefaultsAndValues) {
  {
    EbmlWriter w;
    // Unlike Video, an Audio element without any children is complete, because all of its values
    // have usable defaults.
    w.Open(MkvId::Audio).Close();
    CAudio audio;
    ASSERT_EQ(S_OK, ParseWhole(audio, w.bytes()).hr);
    EXPECT_EQ(8000.0, audio.m_samplingFrequency);
    // The output frequency stays 0.0 when it is not written; it is not filled in from the sampling
    // frequency of 8000.
    EXPECT_EQ(0.0, audio.m_outputSamplingFrequency);
    EXPECT_EQ(1u, audio.m_channels);
    EXPECT_EQ(0u, audio.m_bitDepth);
    EXPECT_EQ(nullptr, audio.m_pChannelPositions);
  }
  {
    EbmlWriter w;
    w.Open(MkvId::Audio)
        .Float(MkvId::SamplingFrequency, 22050.0, 4)
        .Float(MkvId::OutputSamplingFrequency, 44100.0)
        .Uint(MkvId::Channels, 2)
        .Uint(MkvId::BitDepth, 24)
        .Binary(MkvId::ChannelPositions, {0x01, 0x02})
        .Close();
    CAudio audio;
    ASSERT_EQ(S_OK, ParseWhole(audio, w.bytes()).hr);
    // 22050 has an exact 4-byte float form, so the narrower encoding still compares equal to the
    // double.
    EXPECT_EQ(22050.0, audio.m_samplingFrequency);
    EXPECT_EQ(44100.0, audio.m_outputSamplingFrequency);
    EXPECT_EQ(2u, audio.m_channels);
    EXPECT_EQ(24u, audio.m_bitDepth);
    // Classified as stepped over, stored all the same.
    EXPECT_EQ(ChildSkip, audio.ClassifyChild(MkvId::ChannelPositions));
    ASSERT_NE(nullptr, audio.m_pChannelPositions);
    EXPECT_EQ(2u, audio.m_pChannelPositions->length());
  }
}

// ---- Content encodings ----

struct EncodingCase {
  // The two queries are judged separately, since their answers can disagree. Header stripping
  // combined with encryption still yields its prefix with S_OK while the track counts as
  // unsupported, so a caller has to ask both.
  const char* what;
  EntryBody encodings;  // writes the ContentEncodings element (or nothing)
  bool supported;
  // S_OK when a prefix was found and S_FALSE when there is none to restore; S_FALSE is a normal
  // answer and not an error.
  HRESULT strippingResult;
  Bytes prefix;
  bool hasEncodings;  // whether m_pContentEncodings survives the parse
};

// One ContentEncoding inside a ContentEncodings element.
EntryBody Encoding(std::uint64_t scope, std::uint64_t type, const EntryBody& children) {
  // Captures by copy because the returned function runs long after this call. The arguments are
  // often temporaries, such as the result of Compression(3, kPrefix), and a reference to one would
  // dangle by the time the test writes the element.
  return [=](EbmlWriter& w) {
    w.Open(MkvId::ContentEncodings).Open(MkvId::ContentEncoding);
    w.Uint(MkvId::ContentEncodingOrder, 0);
    w.Uint(MkvId::ContentEncodingScope, scope).Uint(MkvId::ContentEncodingType, type);
    children(w);
    // Closes ContentEncoding first and then ContentEncodings, the reverse of the order in which
    // they were opened.
    w.Close().Close();
  };
}

// An algo of nullopt writes no ContentCompAlgo element, which is a different file from one that
// stores 0, though both have to be read as zlib. Empty settings likewise leave out their element.
EntryBody Compression(std::optional<std::uint64_t> algo, const Bytes& settings = {}) {
  return [=](EbmlWriter& w) {
    w.Open(MkvId::ContentCompression);
    if (algo) w.Uint(MkvId::ContentCompAlgo, *algo);
    if (!settings.empty()) w.Binary(MkvId::ContentCompSettings, settings);
    w.Close();
  };
}

void Encryption(EbmlWriter& w) { w.Open(MkvId::ContentEncryption).Binary(0x47E1, {5}).Close(); }

const Bytes kPrefix = {0x00, 0x00, 0x01};

std::vector<EncodingCase> EncodingCases() {
  // The scope and type arguments matter as much as the algorithm. zlib is accepted with scopes 1,
  // 2 and 3 but not with 4, while header stripping is accepted with scope 1 alone; with scope 2 or
  // 3 it is unsupported and gives no prefix. Type 1 is refused in every row, whether it holds
  // compression or encryption.
  return {
      {"no encodings", [](EbmlWriter&) {}, true, S_FALSE, {}, false},
      {"header stripping", Encoding(1, 0, Compression(3, kPrefix)), true, S_OK, kPrefix, true},
      {"header stripping without settings", Encoding(1, 0, Compression(3)), true, S_FALSE, {},
       true},
      {"zlib", Encoding(1, 0, Compression(0)), true, S_FALSE, {}, true},
      {"compression without algorithm (zlib)", Encoding(1, 0, Compression(std::nullopt)), true,
       S_FALSE, {}, true},
      {"zlib on CodecPrivate and frames", Encoding(3, 0, Compression(0)), true, S_FALSE, {}, true},
      {"zlib on CodecPrivate only", Encoding(2, 0, Compression(0)), true, S_FALSE, {}, true},
      {"zlib with scope 4", Encoding(4, 0, Compression(0)), false, S_FALSE, {}, true},
      {"zlib with type 1", Encoding(1, 1, Compression(0)), false, S_FALSE, {}, true},
      {"zlib and encryption", Encoding(1, 0,
                                       [](EbmlWriter& w) {
                                         // Compression(0) only builds the writing function; the
                                         // second pair of parentheses runs it on w, so both
                                         // children land in the same ContentEncoding.
                                         Compression(0)(w);
                                         Encryption(w);
                                       }),
       false, S_FALSE, {}, true},
      {"bzlib", Encoding(1, 0, Compression(1)), false, S_FALSE, {}, true},
      {"lzo", Encoding(1, 0, Compression(2)), false, S_FALSE, {}, true},
      {"encryption", Encoding(1, 1, Encryption), false, S_FALSE, {}, true},
      {"encryption with type 0", Encoding(1, 0, Encryption), false, S_FALSE, {}, true},
      {"header stripping and encryption",
       Encoding(1, 0,
                [](EbmlWriter& w) {
                  Compression(3, kPrefix)(w);
                  Encryption(w);
                }),
       false, S_OK, kPrefix, true},
      {"scope 3", Encoding(3, 0, Compression(3, kPrefix)), false, S_FALSE, {}, true},
      {"scope 2 (private data)", Encoding(2, 0, Compression(3, kPrefix)), false, S_FALSE, {},
       true},
      {"type 1 with header stripping", Encoding(1, 1, Compression(3, kPrefix)), false, S_FALSE,
       {}, true},
      // A ContentEncoding with neither child is dropped, and so is the ContentEncodings left
      // empty: nothing remains to refuse.
      {"empty encoding", Encoding(1, 0, [](EbmlWriter&) {}), true, S_FALSE, {}, false},
      // The first suitable encoding in file order gives the prefix, and any unsupported one makes
      // the whole track unsupported.
      {"zlib then header stripping",
       [](EbmlWriter& w) {
         // zlib alone and header stripping alone are each accepted in the rows above, but this mix
         // is expected to be unsupported. The prefix query still answers: it passes over the zlib
         // encoding and takes 0xAB from the next one, not 0xCD 0xEF from the last.
         w.Open(MkvId::ContentEncodings);
         w.Open(MkvId::ContentEncoding);
         Compression(0)(w);
         w.Close();
         w.Open(MkvId::ContentEncoding).Uint(MkvId::ContentEncodingOrder, 1);
         Compression(3, {0xAB})(w);
         w.Close();
         w.Open(MkvId::ContentEncoding).Uint(MkvId::ContentEncodingOrder, 2);
         Compression(3, {0xCD, 0xEF})(w);
         w.Close();
         w.Close();
       },
       false, S_OK, Bytes{0xAB}, true},
      {"two header strippings",
       [](EbmlWriter& w) {
         // The element with order 1 is written before the one with order 0. The expected prefix is
         // 0x11 0x22, so position in the file decides and ContentEncodingOrder has no say.
         w.Open(MkvId::ContentEncodings);
         w.Open(MkvId::ContentEncoding).Uint(MkvId::ContentEncodingOrder, 1);
         Compression(3, {0x11, 0x22})(w);
         w.Close();
         w.Open(MkvId::ContentEncoding).Uint(MkvId::ContentEncodingOrder, 0);
         Compression(3, {0x33})(w);
         w.Close();
         w.Close();
       },
       true, S_OK, Bytes{0x11, 0x22}, true},
  };
}

TEST(ContentEncodings, SupportAndHeaderStripping) {
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.what);
    CTrackEntry entry;
    Bytes bytes = Entry([&](EbmlWriter& w) {
      MandatoryValues(w);
      c.encodings(w);
    });
    // Unsupported encodings do not make the entry fail. It parses with S_OK in every row, and
    // refusing the track is left to whoever calls HasSupportedEncodings.
    ASSERT_EQ(S_OK, ParseWhole(entry, bytes).hr);
    EXPECT_EQ(c.hasEncodings, entry.ContentEncodings() != nullptr);
    EXPECT_EQ(c.supported, HasSupportedEncodings(&entry));
    // Both outputs start with values that cannot be a real answer, and the pointer is never
    // dereferenced. After S_FALSE they must have become null and 0, which proves that the query
    // sets them in that case too.
    const BYTE* data = reinterpret_cast<const BYTE*>(1);
    std::uint64_t length = 99;
    EXPECT_EQ(c.strippingResult, GetHeaderStripping(&entry, &data, &length));
    // An assertion, because length bounds the memcmp below; a longer result would read past the
    // expected prefix.
    ASSERT_EQ(c.prefix.size(), length);
    if (c.prefix.empty()) {
      EXPECT_EQ(nullptr, data);
    } else {
      EXPECT_EQ(0, std::memcmp(c.prefix.data(), data, length));
    }
  }
}

TEST(ContentEncodings, EncodingValuesAndDefaults) {
  CTrackEntry entry;
  Bytes bytes = Entry([](EbmlWriter& w) {
    MandatoryValues(w);
    w.Open(MkvId::ContentEncodings).Open(MkvId::ContentEncoding);
    // Order, scope and type are not written here, so the values 0, 1 and 0 checked below are
    // defaults. They are also the combination under which header stripping is supported, so a file
    // may leave all three out.
    Compression(3, kPrefix)(w);
    w.Close().Close();
  });
  ASSERT_EQ(S_OK, ParseWhole(entry, bytes).hr);
  ASSERT_NE(nullptr, entry.ContentEncodings());
  ASSERT_EQ(1u, entry.ContentEncodings()->m_entries.Count());
  const CContentEncoding* encoding = entry.ContentEncodings()->m_entries[0];
  EXPECT_EQ(0u, encoding->m_contentEncodingOrder);
  EXPECT_EQ(1u, encoding->m_contentEncodingScope);
  EXPECT_EQ(0u, encoding->m_contentEncodingType);
  ASSERT_NE(nullptr, encoding->m_pCompression);
  EXPECT_EQ(nullptr, encoding->m_pEncryption);
  EXPECT_EQ(3u, encoding->m_pCompression->m_contentCompAlgo);
  // Every child of an encryption element is stepped over, whatever it is.
  CContentEncryption encryption;
  EXPECT_EQ(ChildSkip, encryption.ClassifyChild(0x47E1));
  // TrackEntry is an ID with a meaning elsewhere in the file; inside encryption even that is
  // stepped over and does not end the element.
  EXPECT_EQ(ChildSkip, encryption.ClassifyChild(MkvId::TrackEntry));
}

// The header-stripped track that the file builder writes is found the same way.
TEST(ContentEncodings, HeaderStrippingFromTheFileBuilder) {
  nvtest::TrackSpec track;
  // The rest of the track keeps the builder's defaults, so the encoding is the only thing set
  // here.
  track.headerStripping = kPrefix;
  CTracks tracks;
  ASSERT_EQ(S_OK, ParseWhole(tracks, nvtest::TracksElement({track})).hr);
  ASSERT_EQ(1u, tracks.m_entries.Count());
  const BYTE* data = nullptr;
  std::uint64_t length = 0;
  EXPECT_TRUE(HasSupportedEncodings(tracks.m_entries[0]));
  ASSERT_EQ(S_OK, GetHeaderStripping(tracks.m_entries[0], &data, &length));
  ASSERT_EQ(3u, length);
  EXPECT_EQ(0, std::memcmp(kPrefix.data(), data, 3));
}

TEST(ContentEncodings, NullArguments) {
  // The entry is never parsed; it only has to be non-null so that the later checks reach the
  // output pointers. The support query has no error code to return and answers false for a null
  // entry, whereas the prefix query reports E_POINTER for any of its three arguments.
  CTrackEntry entry;
  const BYTE* data = nullptr;
  std::uint64_t length = 0;
  EXPECT_FALSE(HasSupportedEncodings(nullptr));
  EXPECT_EQ(E_POINTER, GetHeaderStripping(nullptr, &data, &length));
  EXPECT_EQ(E_POINTER, GetHeaderStripping(&entry, nullptr, &length));
  EXPECT_EQ(E_POINTER, GetHeaderStripping(&entry, &data, nullptr));
}

// A value that runs past its entry, or an integer wider than 8 bytes, is rejected by its store;
// the loop resynchronises and the value keeps its default.
TEST(TrackEntry, DamagedValuesKeepTheirDefaults) {
  CTrackEntry entry;
  Bytes bytes = Entry([](EbmlWriter& w) {
    MandatoryValues(w);
    // The value is 1 while the default is 0, so a store that accepted the nine bytes would show up
    // in the check below.
    w.Uint(MkvId::FlagForced, 1, 9);  // nine bytes: too wide
  });
  ASSERT_EQ(S_OK, ParseWhole(entry, bytes).hr);
  EXPECT_EQ(0u, entry.m_flagForced);
  // The damaged element comes last, yet the codec has been refined to VP8, so the entry still
  // reached its completeness test after resynchronising.
  EXPECT_EQ(CODEC_VP8, entry.Codec());
}

}  // namespace
