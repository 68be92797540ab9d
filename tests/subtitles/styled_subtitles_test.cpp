// Styled subtitles with attached fonts, through the module as a player loads it, on files from
// mkvmerge and ffmpeg (tests/subtitles/make_media.sh): the ASS type with the script header is the
// one a sink that takes anything connects with; its samples are the stored event lines (ffprobe's
// packets); a seek into overlapping events delivers every event on screen; the attachments are
// listed and handed out byte for byte as mkvextract writes them (mkvsplit attachments too), and a
// damaged one, a font that is not a font and a file without attachments never fail the open.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/attachment_interface.h"
#include "platform/com/formats.h"
#include "platform/com/uuids.h"
#include "platform/comrt/comrt.h"
#include "tests/player/player_fixture.h"
#include "tests/subtitles/styled_media.h"
#include "tests/support/run_command.h"

namespace nvtest {
namespace {

class StyledSubtitlesTest : public PlayerGraphTest {
 protected:
  std::string MediaDir() override { return StyledMediaDir(); }

  std::vector<SinkEvent> PlayFrom(const std::string& file, double start) { return PlaySubtitlesFrom(file, start); }
};

const char* const kStyledFiles[] = {"styled_mm.mkv", "styled_ff.mkv"};

TEST_F(StyledSubtitlesTest, AssTypeWithTheScriptHeaderAndTheStoredEventLines) {
  for (const char* file : kStyledFiles) {
    SCOPED_TRACE(file);
    const StyledOracle oracle = ReadStyledOracle(file);
    ASSERT_EQ(oracle.packets.size(), 3u);
    const std::vector<SinkEvent> samples = PlayFrom(file, 0);
    CSinkFilter* sink = Sink(u"Subtitle");
    ASSERT_NE(sink, nullptr);
    const CMediaType type = sink->ConnectionType();
    EXPECT_EQ(type.majortype, MEDIATYPE_TextSubtitle);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_ASS);
    ASSERT_EQ(type.formattype, FORMAT_SubtitleInfo);
    ASSERT_GE(type.cbFormat, sizeof(SUBTITLEINFO));
    SUBTITLEINFO info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    ASSERT_EQ(info.dwOffset, sizeof(SUBTITLEINFO));
    EXPECT_EQ(std::vector<BYTE>(type.pbFormat + info.dwOffset, type.pbFormat + type.cbFormat), oracle.header);
    if (std::strcmp(file, "styled_mm.mkv") == 0) {
      EXPECT_STREQ(info.IsoLang, "jpn");
      EXPECT_EQ(std::u16string(info.TrackName), u"Signs & Songs");
    }
    ASSERT_EQ(samples.size(), oracle.packets.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].data, oracle.packets[i].data) << "sample " << i;
      EXPECT_EQ(samples[i].rtStart, oracle.packets[i].ptsMs * 10000) << "sample " << i;
      EXPECT_EQ(samples[i].rtStop, (oracle.packets[i].ptsMs + oracle.packets[i].durationMs) * 10000) << "sample " << i;
    }
    Close();
  }
}

// At 3 s the sign (1-6 s) and the line below it (2-4 s) are both on screen: both come first, with
// their own times (relative to the new segment), then the stream goes on with the last event. The
// mkvmerge file finds them through the subtitle track's cue points and their durations, the ffmpeg
// file (no subtitle cue points) by looking back.
TEST_F(StyledSubtitlesTest, SeekIntoOverlappingEventsDeliversEveryEventOnScreen) {
  for (const char* file : kStyledFiles) {
    SCOPED_TRACE(file);
    const StyledOracle oracle = ReadStyledOracle(file);
    ASSERT_EQ(oracle.packets.size(), 3u);
    const std::vector<SinkEvent> samples = PlayFrom(file, 3.0);
    ASSERT_EQ(samples.size(), 3u);
    const struct {
      REFERENCE_TIME start, stop;
      std::size_t packet;
    } expected[] = {{-20000000, 30000000, 0}, {-10000000, 10000000, 1}, {35000000, 45000000, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(samples[i].rtStart, expected[i].start) << "sample " << i;
      EXPECT_EQ(samples[i].rtStop, expected[i].stop) << "sample " << i;
      EXPECT_EQ(samples[i].data, oracle.packets[expected[i].packet].data) << "sample " << i;
    }
    EXPECT_TRUE(samples[0].bDiscontinuity);
    Close();
  }
}

struct Listed {
  std::string name, type, description;
  ULONGLONG uid = 0, size = 0;
  std::vector<BYTE> data;
};

std::string Narrow(LPWSTR text) {
  std::string out;
  for (const WCHAR* p = text; p != nullptr && *p != 0; ++p) out += static_cast<char>(*p < 128 ? *p : '?');
  CoTaskMemFree(text);
  return out;
}

class AttachmentsTest : public StyledSubtitlesTest {
 protected:
  std::vector<Listed> List(const std::string& file) {
    EXPECT_EQ(Open(file), S_OK);
    IMkvAttachments* attachments = Query<IMkvAttachments>(IID_IMkvAttachments);
    EXPECT_NE(attachments, nullptr);
    std::vector<Listed> out;
    if (attachments == nullptr) return out;
    DWORD count = 0;
    EXPECT_EQ(attachments->GetAttachmentCount(&count), S_OK);
    for (DWORD i = 0; i < count; ++i) {
      Listed a;
      LPWSTR name = nullptr, type = nullptr, description = nullptr;
      EXPECT_EQ(attachments->GetAttachmentInfo(i, &name, &type, &description, &a.uid, &a.size), S_OK);
      a.name = Narrow(name);
      a.type = Narrow(type);
      a.description = Narrow(description);
      a.data.resize(a.size);
      if (a.size > 1) {
        EXPECT_EQ(attachments->ReadAttachment(i, a.data.data(), a.size - 1), E_INVALIDARG);
      }
      EXPECT_EQ(attachments->ReadAttachment(i, a.data.data(), a.size), S_OK);
      out.push_back(std::move(a));
    }
    BYTE byte = 0;
    EXPECT_EQ(attachments->ReadAttachment(count, &byte, 1), E_INVALIDARG);
    EXPECT_EQ(attachments->GetAttachmentInfo(count, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    attachments->Release();
    return out;
  }
};

TEST_F(AttachmentsTest, ListedAndHandedOutAsMkvextractWritesThem) {
  for (const char* file : kStyledFiles) {
    SCOPED_TRACE(file);
    const StyledOracle oracle = ReadStyledOracle(file);
    const std::vector<Listed> listed = List(file);
    ASSERT_EQ(listed.size(), oracle.attachments.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      SCOPED_TRACE(listed[i].name);
      EXPECT_EQ(listed[i].name, oracle.attachments[i].name);
      EXPECT_EQ(listed[i].type, oracle.attachments[i].type);
      EXPECT_EQ(listed[i].uid, oracle.attachments[i].uid);
      EXPECT_EQ(listed[i].data, ReadFileBytes(StyledMediaDir() + "/" + file + ".extract/" + listed[i].name));
    }
    Close();
  }
  const std::vector<Listed> mm = List("styled_mm.mkv");
  ASSERT_EQ(mm.size(), 3u);
  EXPECT_EQ(mm[1].description, "About the fonts");
  EXPECT_EQ(mm[0].description, "");
}

// The damaged first AttachedFile is left out, the others stay (fake.ttf, a font type whose bytes
// are text, is listed: it is an attachment, only not a font); without attachments the list is empty.
TEST_F(AttachmentsTest, DamagedAndMissingAttachmentsNeverFailTheOpen) {
  const std::vector<Listed> cut = List("styled_cut.mkv");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].name, "notes.txt");
  EXPECT_EQ(cut[1].name, "fake.ttf");
  EXPECT_EQ(cut[1].data, ReadFileBytes(StyledMediaDir() + "/styled_mm.mkv.extract/fake.ttf"));
  Close();
  EXPECT_TRUE(List("plain.mkv").empty());
}

CommandResult Mkvsplit(const std::string& args) {
  return RunCaptured(std::string(NV_MKVSPLIT) + " " + args + " </dev/null", "mkvsplit_attachments");
}

TEST(MkvsplitAttachments, WritesTheFilesMkvextractWrites) {
  if (StyledMediaDir().empty()) GTEST_SKIP() << "no test media";
  for (const char* file : kStyledFiles) {
    SCOPED_TRACE(file);
    const StyledOracle oracle = ReadStyledOracle(file);
    const std::string dir = ProcessTempPath(std::string("attachments_") + file);
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const CommandResult run = Mkvsplit("attachments " + StyledMediaDir() + "/" + file + " " + dir);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const OracleAttachment& a : oracle.attachments) {
      EXPECT_EQ(ReadFileBytes(dir + "/" + a.name), ReadFileBytes(StyledMediaDir() + "/" + file + ".extract/" + a.name))
          << a.name;
    }
    const CommandResult list = Mkvsplit("attachments " + StyledMediaDir() + "/" + file);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("attachment 1: DejaVuSans-Bold.ttf type=" + oracle.attachments[0].type + " size=708920 uid=" +
                            std::to_string(oracle.attachments[0].uid) + "\n"),
              std::string::npos)
        << list.out;
  }
  // The damaged AttachedFile and the font that is not one are written to the trace.
  const CommandResult cut = Mkvsplit("attachments " + StyledMediaDir() + "/styled_cut.mkv --trace 3");
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("MKVSplitter attachment at "), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find(" left out: damaged\n"), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("MKVSplitter attachment \"fake.ttf\" (font/ttf) is not a font\n"), std::string::npos) << cut.err;
  // info lists them too.
  const CommandResult info = Mkvsplit("info " + StyledMediaDir() + "/styled_mm.mkv");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("attachments:\n  attachment 1: DejaVuSans-Bold.ttf type=font/ttf size=708920 uid="),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("  attachment 2: notes.txt type=text/plain size=36 uid="), std::string::npos);
  EXPECT_NE(info.out.find(" description=About the fonts\n"), std::string::npos);
  const CommandResult json = Mkvsplit("info " + StyledMediaDir() + "/plain.mkv --json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(",\"attachments\":[]}"), std::string::npos) << json.out;
  // A missing DIR is made.
  const std::string fresh = ProcessTempPath("attachments_fresh");
  ASSERT_EQ(std::system(("rm -rf '" + fresh + "'").c_str()), 0);
  ASSERT_EQ(Mkvsplit("attachments " + StyledMediaDir() + "/styled_ff.mkv " + fresh).status, 0);
  EXPECT_EQ(ReadFileBytes(fresh + "/DejaVuSans-Bold.ttf"),
            ReadFileBytes(StyledMediaDir() + "/styled_ff.mkv.extract/DejaVuSans-Bold.ttf"));
  EXPECT_EQ(Mkvsplit("attachments").status, 2);
  EXPECT_EQ(Mkvsplit("attachments a b c").status, 2);
}

}  // namespace
}  // namespace nvtest
